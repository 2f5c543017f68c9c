// Matches: the two fighters loaded onto the platform before the arena's backdrop, rounds until a side has
// two points, the per-frame loop of the three modes, the cameras, the light and the point stars.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "dravik/animation.h"
#include "dravik/combat.h"
#include "dravik/joystick.h"
#include "dravik/keys.h"
#include "dravik/opponent.h"
#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"

namespace dravik {

// State shared across the match: mode, arena, cached effect and move letters, stars, platform, and
// the automatic camera's last pose and side.
MatchState match;

namespace {

// FaceOpponent snaps to the opponent within 15 degrees and otherwise turns one 15-degree step.
constexpr double kCos15 = 0.9659258262891;
// Indexes 0 and 1 are player two's stars and 2 and 3 are player one's, as the point hook paints
// them.
constexpr std::array<double, 4> kStarX = {0.37, 0.33, -0.33, -0.37};

struct LetterConstants {
  double height;
  int32_t body_tag, head_tag;
};
// Any letter other than 'a', 's' or 'b' gets the 'h' height and part tags.
LetterConstants ConstantsOf(char letter) {
  switch (letter) {
    case 'a': return {-0.1, 7, 21};
    case 's': return {-0.01, 15, 5};
    case 'b': return {-0.09, 8, 14};
    default: return {0, 13, 8};  // 'h'
  }
}

const char* ArenaTheme(char arena) {
  switch (arena) {
    case 'a': return "atheme.xmi";
    case 'b': return "btheme.xmi";
    case 's': return "stheme.xmi";
    default: return "htheme.xmi";
  }
}
const char* ArenaGong(char arena) {
  switch (arena) {
    case 'a': return "agong.8";
    case 'b': return "hajime.8";
    case 's': return "sgong.8";
    default: return "go.8";
  }
}

OvVector FacingOf(const Fighter& f) { return {f.facing_x, f.facing_y, f.facing_z}; }
void SetFacingOf(Fighter& f, const OvVector& v) {
  f.facing_x = v.x;
  f.facing_y = v.y;
  f.facing_z = v.z;
}

// A null clump gives the zero origin instead of failing.
OvVector OriginOf(OvClump* c) {
  OvVector v{0, 0, 0};
  if (c) OvGetClumpOrigin(c, &v);
  return v;
}

// One of the messages below with the file's name in it.
std::string Format(const char* format, const char* name) {
  // snprintf cuts the message at 159 characters; format takes exactly one %s.
  char line[160];
  dos::snprintf(line, sizeof line, format, name);
  return line;
}

void PlaceBoth() {
  PlaceFighter(fight.a.model, fight.a.x, fight.a.y, fight.a.z, FacingOf(fight.a));
  PlaceFighter(fight.b.model, fight.b.x, fight.b.y, fight.b.z, FacingOf(fight.b));
}

// Backdrop scroll from the camera's view direction in the x-z plane.
void ScrollBackdrop() {
  OvCamera* camera = renderer.camera;
  float look[3] = {0, 0, 1};
  OvGetCameraLookAt(camera, look);
  double x = look[0], z = look[2];
  const double length = std::sqrt(x * x + z * z);
  // A vertical look leaves x and z at 0 and so gives an angle of pi/2; the clamp keeps acos inside
  // its domain after rounding.
  if (length > 0) x /= length, z /= length;
  x = std::clamp(x, -1.0, 1.0);
  double angle = std::acos(x);
  // Example: a look along +z gives acos(0) = 1.571 and a look along -x gives pi; a negative z
  // flips the sign, so the offset spans -pi to pi times the scroll factor.
  if (z < 0) angle = -angle;
  OvSetCameraBackdropOffset(camera, int32_t(std::lround(angle * fight.rules->backdrop_scroll_factor)), 0);
}

void SetCamera(double px, double py, double pz, double ax, double ay, double az) {
  OvSetCameraPosition(renderer.camera, px, py, pz);
  OvSetCameraLookUp(renderer.camera, 0, 1, 0);
  OvSetCameraLookAt(renderer.camera, ax, ay, az);
}

// The camera of one frame by the camera mode (hot key '7').
void CameraByMode() {
  // Modes 2 and 3 ride A's or B's head, but fall back to the automatic camera whenever fight.a has
  // no head part.
  switch (game.camera_mode) {
    case 1:
      SetCamera(0, 5, 4, 0, -5, -4);
      break;
    case 2:
    case 3:
      if (fight.a.head_part) {
        FollowCamera(game.camera_mode == 2 ? fight.a : fight.b);
        break;
      }
      [[fallthrough]];
    default:
      AutoCamera();
      break;
  }
}

void StopArenaMusic() {
  if (game.sound_on) StopMusic(game.xmidi_driver, game.music);
}

// Fighter B's mask of one frame.
uint32_t MaskOfB() {
  // A missing hook gives 0, so B gets no actions that frame.
  switch (match.mode) {
    case MatchMode::kOnePlayer:
      return match.computer.opponent ? match.computer.opponent(fight.b, fight.a) : 0;
    case MatchMode::kPractice:
      return match.computer.partner ? match.computer.partner(fight.b, fight.a) : 0;
    default:
      return game.player_two_mask;
  }
}

void RunMatch(MatchMode mode, char letter_a, char letter_b) {
  front_end.screen = FrontEndScreen::kMatch;
  match.mode = mode;
  fight.a.letter = letter_a;
  fight.a.opponent_letter = letter_b;
  fight.b.letter = letter_b;
  fight.b.opponent_letter = letter_a;
  fight.a.opponent = &fight.b;
  fight.b.opponent = &fight.a;
  // ResetRound comes first: it sets the start positions that LoadFight's PlaceBoth uses and the
  // tags that BindFighter looks up.
  ResetRound();
  LoadFight(letter_a, letter_b);
  int32_t frames = 0, duration_sum = 0;
  dos::clock_t previous = dos::clock();
  // Each round opens with one rendered frame and, with sound on, the gong and a restarted theme.
  while (fight.points[0] < 2 && fight.points[1] < 2 && !game.quit) {
    PlaceBoth();
    CameraByMode();
    RenderFrame();
    if (game.sound_on) {
      StopArenaMusic();
      PlayVoice(ArenaGong(match.arena), 0);
      game.music = PlayMusic(game.xmidi_driver, ArenaTheme(match.arena));
    }
    // In two-player matches, keys typed during the break are dropped so they can't act in the
    // round's first frame.
    if (mode == MatchMode::kTwoPlayers)
      while (dos::kbhit()) dos::getch();
    while (!fight.round_over && !game.quit) {
      // Only one-player mode is limited: it spins until 6 clock ticks have passed since the
      // previous frame began.
      if (mode == MatchMode::kOnePlayer && game.frame_limiter)
        while (uint32_t(dos::clock() - previous) < 6) {
        }
      const dos::clock_t start = dos::clock();
      previous = start;
      // The joystick appends its keys behind the polled ones before KeysToActions reads the
      // buffer, so this order is required.
      PollKeys();
      JoystickToKeys();
      KeysToActions();
      const uint32_t mask_b = MaskOfB();
      if (mask_b) ApplyActions(mask_b, fight.b, fight.a);
      if (game.player_one_mask) ApplyActions(game.player_one_mask, fight.a, fight.b);
      ResolveCombat(fight.a, fight.b);
      AnimateFighter(fight.b.model, fight.b);
      AnimateFighter(fight.a.model, fight.a);
      // Only a standing fighter turns toward its opponent, at most one 15-degree step a frame.
      for (Fighter* f : {&fight.a, &fight.b}) {
        if (f->state == kStanding) {
          OvVector facing = FacingOf(*f);
          FaceOpponent(f->x, f->z, f->opponent->x, f->opponent->z, facing);
          SetFacingOf(*f, facing);
        }
        PlaceFighter(f->model, f->x, f->y, f->z, FacingOf(*f));
      }
      CameraByMode();
      RenderFrame();
      if (mode != MatchMode::kPractice && game.frame_rate_shown) {
        // Example: 100 frames summing 250 ticks show 10000 / 250 = 40.00 frames per second; the
        // counters restart either way.
        duration_sum += dos::clock() - start;
        if (++frames >= 100) {
          // A hundred frames in no measurable time have no rate to show.
          if (duration_sum > 0) {
            char line[64];
            dos::snprintf(line, sizeof line, "%.2f frames per second.\n", 10000.0 / duration_sum);
            DrawTextLine(0, renderer.height - 24, line, renderer.text_colour);
          }
          frames = 0;
          duration_sum = 0;
        }
      }
    }
    ResetRound();
  }
  StopArenaMusic();
  dos::fcloseall();
  FreeFight();
}

OvClump* FindPart(OvClump* model, int32_t tag) { return tag > 0 ? OvFindTaggedClump(model, tag) : nullptr; }

void DestroyClump(OvClump*& c) {
  if (c) OvDestroyClump(c);
  c = nullptr;
}

}  // namespace

int32_t TwoPlayerMatch(char player_one, char player_two) {
  RunMatch(MatchMode::kTwoPlayers, player_one, player_two);
  // Equal points, as after a quit at 1-1, give kNoWinner.
  if (fight.points[0] > fight.points[1]) return 1;
  if (fight.points[1] > fight.points[0]) return 2;
  return kNoWinner;
}

int32_t OnePlayerMatch(char player, char computer) {
  RunMatch(MatchMode::kOnePlayer, player, computer);
  // A win also needs two points, so a quit while ahead 1-0 gives kNoWinner.
  if (fight.points[1] > fight.points[0] && fight.points[1] >= 2) return 2;
  if (fight.points[0] > fight.points[1] && fight.points[0] >= 2) return 1;
  return kNoWinner;
}

void PracticeMatch(char player, char partner) { RunMatch(MatchMode::kPractice, player, partner); }

void ResetRound() {
  for (Fighter* f : {&fight.a, &fight.b}) {
    const bool is_a = f == &fight.a;
    const LetterConstants k = ConstantsOf(f->letter);
    // A passes 0.5 and B passes -0.5, each with its letter's height.
    PutOnStartCell(*f, is_a ? 0.5 : -0.5, k.height, 0.5);
    f->player = is_a ? 1 : 2;
    f->body_tag = k.body_tag;
    f->head_tag = k.head_tag;
  }
  match.camera_side = 0;
  fight.round_over = false;
  if (fight.b.letter == 'b' && match.computer.new_strategy) match.computer.new_strategy();
}

// The steps run in order with ToggleLoadingSign after each; a missing backdrop, model, move set or
// star ends in FightFails, which exits.
void LoadFight(char letter_a, char letter_b) {
  Renderer& r = renderer;
  game.quit = 0;
  letter_a = char(std::tolower(static_cast<unsigned char>(letter_a)));
  letter_b = char(std::tolower(static_cast<unsigned char>(letter_b)));
  const std::array<char, 2> letters = {letter_a, letter_b};
  ToggleLoadingSign();

  if (game.sound_on) {
    SetEffectLetters(letter_a, letter_b);
    // Effects reload only for a side whose letter differs from the last one loaded; with sound off
    // the cache is left as it was.
    for (int side = 0; side < 2; ++side)
      if (match.loaded_effects[size_t(side)] != letters[size_t(side)]) LoadPlayerEffects(side);
    match.loaded_effects = letters;
  }
  ToggleLoadingSign();

  fight.points = {0, 0};
  ToggleLoadingSign();

  // Example: letters 'a' and 's' with player two as the last two-player winner give arena 's',
  // splat.ovx and sback.bmp; the simple platform reads plat0.ovx instead.
  match.arena = match.last_two_player_winner == 2 ? letter_b : letter_a;
  const std::string platform = game.simple_platform ? std::string("plat0.ovx") : match.arena + std::string("plat.ovx");
  match.platform = OvReadShape(platform.c_str());
  if (match.platform) OvAddClumpToScene(r.scene, match.platform);
  ToggleLoadingSign();

  if (OvRaster* old = OvGetCameraBackdrop(r.camera)) {
    OvSetCameraBackdrop(r.camera, nullptr);
    OvDestroyRaster(old);
  }
  const std::string backdrop = match.arena + std::string("back.bmp");
  if (OvRaster* picture = OvReadRaster(backdrop.c_str(), 17)) {
    OvSetCameraBackdrop(r.camera, picture);
    OvSetCameraBackdropOffset(r.camera, 0, 0);
  } else {
    const int32_t error = OvGetError();
    // Without a backdrop the camera gets a flat colour, then the fight stops with a message naming
    // the error.
    OvSetCameraBackColor(r.camera, 1, 1, 0.6);
    const char* name = backdrop.c_str();
    std::string message = Format("I couldn't open the raster %s,\n", name);
    switch (error) {
      case OvErrFileNotOnPath: message += Format("No file %s\n", name); break;
      case OvErrCannotOpenFile: message += Format("Bad opening file %s\n", name); break;
      case OvErrNoMemory: message += Format("No mem for texture %s\n", name); break;
      default: {
        char line[160];
        dos::snprintf(line, sizeof line, "Error #%d reading file %s\n", int(error), name);
        message += line;
        break;
      }
    }
    FightFails(message);
  }
  ToggleLoadingSign();

  // 'h' against 'a' reads hps.ovx for player one and aps2.ovx for player two.
  const std::string model_a = letter_a + std::string("ps.ovx"), model_b = letter_b + std::string("ps2.ovx");
  fight.a.model = OvReadShape(model_a.c_str());
  if (!fight.a.model) FightFails("");
  fight.b.model = OvReadShape(model_b.c_str());
  if (!fight.b.model) FightFails(Format("I couldn't read Player 2, %s,\n", model_b.c_str()));
  ToggleLoadingSign();

  PlaceBoth();
  AutoCamera();
  OvAddClumpToScene(r.scene, fight.a.model);
  OvAddClumpToScene(r.scene, fight.b.model);
  DrawFrame();
  ToggleLoadingSign();

  for (int side = 0; side < 2; ++side) BindFighter(side == 0 ? fight.a : fight.b, r.pools[size_t(side)]);
  ToggleLoadingSign();

  // This runs after BindFighter, so body_part is set: the ground camera height is the mean y of
  // both body origins.
  match.camera_height = (OriginOf(fight.a.body_part).y + OriginOf(fight.b.body_part).y) * 0.5;
  ToggleLoadingSign();

  for (int side = 0; side < 2; ++side) {
    // With swapped moves each side takes the other letter's moves; the cache is cleared before
    // loading, so it names a letter only after a successful load.
    const char moves = game.swapped_moves ? letters[size_t(1 - side)] : letters[size_t(side)];
    if (match.loaded_moves[size_t(side)] == moves) continue;
    match.loaded_moves[size_t(side)] = 0;
    if (!LoadFighterMoves(side == 0 ? fight.a.model : fight.b.model, moves))
      FightFails(side == 0 ? "I couldn't read Player 1's animations.\n" : "");
    match.loaded_moves[size_t(side)] = moves;
  }
  ToggleLoadingSign();

  LoadStars();
  ToggleLoadingSign();

  DrawTextLine(0, r.height - 24, "               ", r.text_colour);
}

// One star is read and three are duplicated from it; each transform is replaced by its own
// translation, so positions don't accumulate.
void LoadStars() {
  OvClump* star = OvReadShape("Starry.ovx");
  if (!star) FightFails("Error creating Star1, stillok = 1\n");
  match.stars[0] = star;
  static constexpr const char* kStarErrors[] = {"", "Error creating Star2\n", "Error creating Star3\n",
                                                "Error creating Star4\n"};
  for (size_t i = 1; i < match.stars.size(); ++i) {
    match.stars[i] = OvDuplicateClump(star);
    if (!match.stars[i]) FightFails(kStarErrors[i]);
  }
  OvMatrix m;
  OvIdentityMatrix(&m);
  for (size_t i = 0; i < match.stars.size(); ++i) {
    OvTranslateMatrix(&m, kStarX[i], 0.27, 0, OvReplace);
    OvTransformClump(match.stars[i], &m, OvReplace);
  }
}

void BindFighter(Fighter& f, std::span<const KeyframePoolPtr> pools) {
  BindKeyframePools(f.model, pools);
  // A model without its body part steers the camera by its root.
  f.body_part = FindPart(f.model, f.body_tag);
  if (!f.body_part) f.body_part = f.model;
  f.head_part = FindPart(f.model, f.head_tag);
}

// Frees the fight, sound and renderer, prints the message and exits with -1, so it never returns.
void FightFails(const std::string& message) {
  FreeFight();
  FreeVoiceSample();
  FreeEffectSamples();
  CloseRenderer();
  StopSound();
  dos::printf("%s", message.c_str());
  dos::exit(-1);
}

// Light and camera go back to a neutral pose; nulled and checked pointers let this run after a
// partial LoadFight or run twice.
void FreeFight() {
  Renderer& r = renderer;
  if (r.light) {
    OvSetLightPosition(r.light, 0, 0, -3);
    OvSetLightBrightness(r.light, 0.5);
  }
  if (r.camera) {
    OvSetCameraPosition(r.camera, 0, 0, -3);
    OvSetCameraLookAt(r.camera, 0, 0, 1);
    OvSetCameraLookUp(r.camera, 0, 1, 0);
  }
  for (OvClump*& star : match.stars) DestroyClump(star);
  for (Fighter* f : {&fight.a, &fight.b}) {
    if (f->model) {
      OvRemoveClumpFromScene(f->model);
      OvForAllClumpsInHierarchy(f->model, [](OvClump* c) { return OvSetClumpData(c, 0); });
    }
    DestroyClump(f->model);
    f->body_part = f->head_part = nullptr;
  }
  if (r.camera) {
    if (OvRaster* backdrop = OvGetCameraBackdrop(r.camera)) {
      OvSetCameraBackdrop(r.camera, nullptr);
      OvDestroyRaster(backdrop);
    }
  }
  DestroyClump(match.platform);
}

void PlayArenaTheme() {
  if (!game.sound_on) return;
  StopArenaMusic();
  game.music = PlayMusic(game.xmidi_driver, ArenaTheme(match.arena));
}

// The camera stands beside the fighters' midpoint, square to the line between them, aiming back at
// it; its last pose and side persist in match.
void AutoCamera() {
  const Fighter& a = fight.a;
  const Fighter& b = fight.b;
  const FightRules& rules = *fight.rules;
  const double mx = (a.x + b.x) * 0.5, mz = (a.z + b.z) * 0.5;
  constexpr double kFloor = 0.9;
  auto airborne = [](int32_t s) {
    return s == kJumping || s == kJumpStrike || s == kLeaping || s == kFinishingStrike;
  };
  double h, r;
  // Airborne fighters give the mean body height and a distance of their height gap plus 0.9;
  // grounded fighters give the stored height and the rules' distance.
  if (airborne(a.state) || airborne(b.state)) {
    const double ya = OriginOf(a.body_part).y, yb = OriginOf(b.body_part).y;
    h = (ya + yb) * 0.5;
    r = std::abs(ya - yb) + kFloor;
  } else {
    h = match.camera_height;
    r = rules.camera_ground_distance;
  }
  // v is A-to-B turned a quarter about y, so it is as long as their distance: A at (0.5, 0) and B
  // at (-0.5, 0) give v = (0, 1).
  double vx = b.z - a.z, vz = a.x - b.x;
  if (match.camera_side) vx = -vx, vz = -vz;
  const double length = std::sqrt(vx * vx + vz * vz);
  auto& last = match.last_camera;
  OvCamera* camera = renderer.camera;
  // Fighters closer than 0.005 give no direction, so the last pose is kept and aimed at the
  // midpoint.
  if (length < 0.005) {
    OvSetCameraPosition(camera, last[0], last[1], last[2]);
    OvSetCameraLookAt(camera, mx - last[0], 0.1 - last[1] + match.last_height, mz - last[2]);
    return;
  }
  // v is stretched to at least r; both tests use the unstretched length.
  if (length < r) vx *= r / length, vz *= r / length;
  if (length >= rules.camera_flip_threshold) {
    vx *= rules.camera_far_scale, vz *= rules.camera_far_scale;
  } else {
    auto distance = [&](double x, double z) { return std::hypot(last[0] - x, last[2] - z); };
    // Below the flip threshold the side changes only when the point 0.9 v across lies nearer the
    // last camera than the current candidate.
    if (distance(mx - 0.9 * vx, mz - 0.9 * vz) < distance(mx + vx, mz + vz)) {
      match.camera_side = !match.camera_side;
      vx = -vx, vz = -vz;
    }
  }
  const double x = mx + vx;
  const double z = std::clamp(mz + vz, -7.0, 7.0);
  // Past |z| 4 the camera rises to (|z| - 4) squared when that tops h, capped at 4: z 5.5 gives
  // 2.25, and z 7 gives 9, which is cut to 4.
  const double e = std::abs(z) - 4;
  double y = h;
  if (e > 0 && e * e > h) y = e * e;
  y = std::min(y, 4.0);
  OvSetCameraPosition(camera, x, y, z);
  if (renderer.light) OvSetLightPosition(renderer.light, x - 0.5 * vx, 0.3, z - 0.5 * vz);
  // Look-at is a direction: back along v toward the midpoint, aimed at height h + 0.1.
  OvSetCameraLookAt(camera, -vx, 0.1 - y + h, -vz);
  OvSetCameraLookUp(camera, 0, 1, 0);
  last = {x, y, z};
  match.last_height = h;
  ScrollBackdrop();
}

// Sets a pose in the head's own frame, a small step from its origin along an axis picked by
// letter, then carries it by the head's LTM.
void FollowCamera(const Fighter& f) {
  OvCamera* camera = renderer.camera;
  switch (f.letter) {
    case 'h':
      OvSetCameraPosition(camera, 0, 0.05, 0);
      OvSetCameraLookUp(camera, 0, 0, 1);
      OvSetCameraLookAt(camera, 0, 1, 0);
      break;
    case 's':
      OvSetCameraPosition(camera, 0, -0.05, 0);
      OvSetCameraLookAt(camera, 0, -1, 0);
      OvSetCameraLookUp(camera, 0, 0, 1);
      break;
    default:  // 'a', 'b'
      OvSetCameraPosition(camera, 0, 0, 0.05);
      OvSetCameraLookUp(camera, 0, 1, 0);
      OvSetCameraLookAt(camera, 0, 0, 1);
      break;
  }
  if (f.head_part) {
    OvMatrix ltm;
    OvGetClumpLTM(f.head_part, &ltm);
    OvTransformCamera(camera, &ltm);
  }
  ScrollBackdrop();
}

// Within 15 degrees, facing snaps to the exact direction with y 0; beyond that, it turns one step
// toward the opponent.
void FaceOpponent(double own_x, double own_z, double other_x, double other_z, OvVector& facing) {
  double dx = other_x - own_x, dz = other_z - own_z;
  const double length = std::sqrt(dx * dx + dz * dz);
  // On the same spot there is no direction to turn to.
  if (length == 0) return;
  dx /= length, dz /= length;
  if (facing.x * dx + facing.z * dz > kCos15) {
    facing = {float(dx), 0, float(dz)};
    return;
  }
  // The y part of facing crossed with the direction picks the turning direction.
  const double sign = facing.z * dx - dz * facing.x > 0 ? 1 : -1;
  OvMatrix* m = renderer.scratch;
  OvMatrix local;
  if (!m) m = OvIdentityMatrix(&local);
  OvRotateMatrixCos(m, 0, 1, 0, kCos15, sign, OvReplace);
  OvTransformVector(&facing, m);
  OvNormalizeVector(&facing);
}

void PlaceFighter(OvClump* model, double x, double y, double z, const OvVector& facing) {
  if (!model) return;
  OvMatrix m;
  OvIdentityMatrix(&m);
  // Within 0.00001 of +z no turn is built, and within it of -z a fixed half turn is built; in
  // between, facing.z and facing.x set the turn.
  if (facing.z > 0.99999) {
    // already facing +z
  } else if (facing.z >= -0.99999) {
    OvRotateMatrixCos(&m, 0, 1, 0, facing.z, facing.x, OvReplace);
  } else {
    OvRotateMatrixCos(&m, 0, 1, 0, -1, 1, OvReplace);
  }
  OvTranslateMatrix(&m, x, y, z, OvPostconcat);
  OvTransformClump(model, &m, OvReplace);
}

// Leaves the camera in the stars' pose, so every frame sets its camera again before this call, as
// RunMatch does.
void RenderFrame() {
  OvCamera* camera = renderer.camera;
  OvBeginCameraUpdate(camera);
  OvClearCameraViewport(camera);
  OvRenderScene(renderer.scene);
  // The stars stay at the top of the picture: each is drawn alone from just before it, looking down +z with
  // y up. The look-at goes first: a look-up set before it would keep the tilt of the fight's camera.
  OvSetCameraPosition(camera, 0, 0, -0.4);
  OvSetCameraLookAt(camera, 0, 0, 1);
  OvSetCameraLookUp(camera, 0, 1, 0);
  for (OvClump* star : match.stars)
    if (star) OvRenderClump(star);
  OvEndCameraUpdate(camera);
  OvShowCameraImage(camera, nullptr);
}

void InstallFightHooks() {
  fight.hooks.effect = [](const Fighter& f, std::string_view name) {
    // Player 2 uses effect slot 1 and anyone else slot 0; a negative kind plays nothing.
    const int player = f.player == 2 ? 1 : 0;
    const int kind = EffectKind(name, player);
    if (kind >= 0) PlayEffect(kind, player);
  };
  fight.hooks.point = [](int32_t player, int32_t point) {
    // Player one's stars are at -0.37 and -0.33 (red), player two's at 0.37 and 0.33 (blue).
    if (point < 1 || point > 2) return;
    // Only points 1 and 2 light a star: player one's first at index 3 and second at 2; player
    // two's at 0 then 1.
    if (player == 1)
      PaintClumpRed(match.stars[point == 1 ? 3 : 2]);
    else
      PaintClumpBlue(match.stars[point == 1 ? 0 : 1]);
  };
  fight.hooks.meeting_music = [] {
    if (!game.sound_on) return;
    StopArenaMusic();
    game.music = PlayMusic(game.xmidi_driver, "mgrnd.xmi");
  };
  fight.hooks.arena_music = [] { PlayArenaTheme(); };
  fight.hooks.loading_sign = [] { ToggleLoadingSign(); };
  // MaskOfB and ResetRound call these; left unset, B gets mask 0 and no strategy is drawn.
  match.computer.opponent = ChooseComputerAction;
  match.computer.partner = ChoosePartnerAction;
  match.computer.new_strategy = [] { DrawStrategyChoice(fight.rules->b_strategy_choices); };
}

// A demo fight gets this file's turning, placing, camera and rendering, plus voice, clock and key
// check.
const DemoFightRoutines kDemoFightRoutines = {
    .face_opponent =
        [](Fighter& self, const Fighter& other) {
          OvVector facing = FacingOf(self);
          FaceOpponent(self.x, self.z, other.x, other.z, facing);
          SetFacingOf(self, facing);
        },
    .place_fighter = [](const Fighter& f) { PlaceFighter(f.model, f.x, f.y, f.z, FacingOf(f)); },
    .auto_camera = [] { AutoCamera(); },
    .render_frame = [] { RenderFrame(); },
    .play_voice = [](const char* name) { return PlayVoice(name, 0); },
    .clock = [] { return long(dos::clock()); },
    .key_waiting = [] { return dos::kbhit(); },
};

}  // namespace dravik
