// The self-running build's start-up, its one fight, and the loop of slide shows and fights.
#include "dravik2/program.h"

#include <span>
#include <string>

#include "dravik/demo_fight.h"
#include "dravik/opponent.h"
#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "dravik2/scripts.h"
#include "dravik2/sound.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"

namespace dravik2 {

// The show's progress: how many slide shows and fights have begun, the slide being shown (-1
// outside a slide show) and whether a fight is running; dravik2_main resets it at every start.
ShowState show;

namespace {

using dravik::fight;
using dravik::game;
using dravik::match;
using dravik::renderer;

// The fighting game's renderer without text, menu models or the movies line, with pools for tags 1..27
// and its pictures read with flags 8.
constexpr dravik::RendererBuild kSelfRunningRenderer{
    .open_failure = "Unable to access orvane!!\n",
    .draws_text = false,
    .data_lines = 6,
    .menu_models = false,
    .pool_tags = kPoolTags,
    .backdrop_flags = 8,
};

// Fighter A's pools are the renderer's first slot, fighter B's the second.
std::span<const dravik::KeyframePoolPtr> PoolsOf(const dravik::Fighter& f) {
  // The slot is chosen by the fighter's address, so any fighter other than fight.a gets the second
  // slot; only the first kPoolTags pools of the slot are used.
  return std::span<const dravik::KeyframePoolPtr>(renderer.pools[&f == &fight.a ? 0 : 1]).first(kPoolTags);
}

// Like PoolsOf, by address: any fighter other than fight.a gets kFighterB.
const FighterBinding& BindingOf(const dravik::Fighter& f) { return &f == &fight.a ? kFighterA : kFighterB; }

std::string Formatted(const char* format, const std::string& name) {
  char line[96];
  dos::snprintf(line, sizeof line, format, name.c_str());
  return line;
}

// The slide show: Esc, another key that cut it short, or 0 when every slide ran its time.
int SlideShow() {
  ++show.slide_shows;
  int key = 0;
  // Stops at the first slide that returns a key, so a key during slide 3 leaves the later slides
  // unshown and that key is returned.
  for (size_t i = 0; i < kSlides.size() && !key; ++i) {
    show.slide = int(i);
    key = dravik::ShowStoryPage(kSlides[i].picture, kSlides[i].voice, kSlides[i].seconds);
  }
  show.slide = -1;
  return key;
}

// One key read: an extended key's two codes are read as one.
int ReadKey() {
  const int key = dos::getch();
  // getch gives 0 before an extended key's code, so 0 then 0x48 becomes 0x148, which stays apart
  // from every ordinary key below 0x100.
  return key == 0 ? 0x100 | dos::getch() : key;
}

// Puts the camera back at z = 3, looking along -z with y up, for the next slide show.
void ResetCamera() {
  OvCamera* camera = renderer.camera;
  OvSetCameraPosition(camera, 0, 0, 3);
  OvSetCameraLookAt(camera, 0, 0, -1);
  OvSetCameraLookUp(camera, 0, 1, 0);
}

void Shutdown() {
  // The music is stopped only with sound on, but the pointer is cleared either way.
  if (game.sound_on) dravik::StopMusic(game.xmidi_driver, game.music);
  game.music = nullptr;
  // The fight's objects go back with the scene and the camera, while the library is open.
  dravik::FreeFight();
  dravik::CloseRenderer();
  dravik::FreeVoiceSample();
  dravik::FreeEffectSamples();
  dravik::StopSound();
}

}  // namespace

int CheckMemory(uint32_t required) { return dravik::CheckMemory(required, required - 1); }

void SetBackdrop(const char* name) { dravik::SetBackdrop(name, kSelfRunningRenderer.backdrop_flags); }

int StartRenderer(const char* program_path) {
  // Starting the renderer also loads the show's only fight, 'b' against 'h'; on failure nothing is
  // loaded and 0 is returned.
  if (!dravik::StartRenderer(program_path, kSelfRunningRenderer)) return 0;
  LoadFight('b', 'h');
  return 1;
}

// Each stage is bracketed by ToggleLoadingSign; any failed read goes to FightFails.
void LoadFight(char first, char second) {
  dravik::Fighter &a = fight.a, &b = fight.b;
  dravik::ToggleLoadingSign();
  if (game.sound_on) {
    dravik::FreeEffectSlots(0);
    dravik::FreeEffectSlots(1);
    // Effect kinds 0 to 6 go to slot 0, every later kind to slot 1.
    for (int kind = 0; kind < dravik::kEffectNames; ++kind) dravik::LoadEffect(kind, kind < 7 ? 0 : 1);
  }
  dravik::ToggleLoadingSign();
  fight.points = {0, 0};

  dravik::ToggleLoadingSign();
  match.platform = OvReadShape("bplat.ovx");
  if (!match.platform) dravik::FightFails("I was unable to load bplat.ovx.\n");

  dravik::ToggleLoadingSign();
  // The first letter is player 1 and goes to fighter b: ('b', 'h') reads "bps.ovx" for b and
  // "hps.ovx" for a.
  const std::string model_b = first + std::string("ps.ovx"), model_a = second + std::string("ps.ovx");
  b.model = OvReadShape(model_b.c_str());
  if (!b.model) dravik::FightFails(Formatted("I couldn't read Player 1, %s,\n", model_b));
  a.model = OvReadShape(model_a.c_str());
  if (!a.model) dravik::FightFails(Formatted("I couldn't read Player 2, %s,\n", model_a));

  dravik::ToggleLoadingSign();
  for (dravik::Fighter* f : {&b, &a}) {
    const FighterBinding& binding = BindingOf(*f);
    f->body_tag = binding.body_tag;
    f->head_tag = 0;  // this build has no head part
    f->y = binding.height;
    // BindFighter must run for both before their body parts' origins are read below.
    dravik::BindFighter(*f, PoolsOf(*f));
  }
  OvVector origin_b{0, 0, 0}, origin_a{0, 0, 0};
  OvGetClumpOrigin(b.body_part, &origin_b);
  OvGetClumpOrigin(a.body_part, &origin_a);
  // Midway between the two bodies: origins at y 1.0 and 1.4 give a camera height of 1.2.
  match.camera_height = (origin_b.y + origin_a.y) * 0.5;

  dravik::ToggleLoadingSign();
  if (!LoadFighterScripts(b.model, first)) dravik::FightFails("I couldn't read Player 1's animations.\n");
  if (!LoadFighterScripts(a.model, second)) dravik::FightFails("");

  dravik::ToggleLoadingSign();
  dravik::LoadStars();
}

void ResetDemoFight() {
  OvCamera* camera = renderer.camera;
  OvAddClumpToScene(renderer.scene, match.platform);
  // The current backdrop raster is detached and destroyed here; the caller sets the fight's own
  // backdrop afterwards.
  if (OvRaster* backdrop = OvGetCameraBackdrop(camera)) {
    OvSetCameraBackdrop(camera, nullptr);
    OvDestroyRaster(backdrop);
  }
  OvSetCameraBackdropViewport(camera, 0, 0, renderer.width, renderer.height);
  OvSetCameraBackdropOffset(camera, 0, 0);
  OvSetCameraBackColor(camera, 1.0, 1.0, 0.6);
  OvAddClumpToScene(renderer.scene, fight.b.model);
  OvAddClumpToScene(renderer.scene, fight.a.model);
  for (dravik::Fighter* f : {&fight.a, &fight.b}) {
    const FighterBinding& binding = BindingOf(*f);
    dravik::PutOnStartCell(*f, binding.x, binding.height, binding.z);
    f->letter = binding.letter;
    f->opponent_letter = binding.opponent_letter;
    f->player = binding.player;
    f->body_tag = binding.body_tag;
  }
  // Each fighter points at the other, which the fight's routines use to find the opponent.
  fight.a.opponent = &fight.b;
  fight.b.opponent = &fight.a;
  match.camera_side = 0;
  fight.round_over = false;
  dravik::DrawStrategyChoice(3);
}

void RemoveFightFromScene() {
  // Skips whichever of the three was never loaded.
  for (OvClump* c : {match.platform, fight.b.model, fight.a.model})
    if (c) OvRemoveClumpFromScene(c);
}

int dravik2_main(int argc, char** argv) {
  // Program state and the show's counters are reset so that each run, as in the benchmark, starts
  // as a fresh process would.
  dravik::ResetProgram();
  show = ShowState{};
  const dravik::PoolsDropped pools_dropped;
  UseSelfRunningSound();
  fight.rules = &dravik::kSelfRunningRules;
  dravik::InstallFightHooks();

  dos::printf("Dravik 2, the self-running show\n");
  // Too little memory ends the run with 1, before any driver starts.
  if (!CheckMemory(kRequiredMemory)) return 1;
  dos::setvbuf(dos::con_out(), nullptr, _IONBF, 0);
  dos::printf("General MIDI timbres for Yamaha OPL-2- and OPL-3-based sound cards\n");
  dos::printf("arranged for the show's theme\n");
  dos::printf("by the game's own music team.\n");
  dravik::StartSoundDrivers();
  dravik::ClearEffectSlots();
  dravik::AllocEffectSamples();
  dravik::AllocVoiceSample();

  // With no argv the renderer gets an empty program path.
  if (!StartRenderer(argc > 0 ? argv[0] : "")) {
    // The voice sample goes back too: it was made before the renderer here.
    dravik::FreeVoiceSample();
    dravik::FreeEffectSamples();
    dravik::StopSound();
    return -1;
  }
  // The theme starts once and plays on through every show and fight.
  game.music = dravik::PlayMusic(game.xmidi_driver, "btheme.xmi");

  for (;;) {
    // Esc ends the loop; any other key, or a show that ran its full time, leads to a fight.
    if (SlideShow() == kEsc) break;
    ++show.fights;
    show.fighting = true;
    ResetDemoFight();
    SetBackdrop("bback.bmp");
    dravik::PlayDemoFight('b', 'h', dravik::kDemoFightRoutines);
    show.fighting = false;
    // Closes every stream the fight left open before the next show reads its pictures.
    dos::fcloseall();
    // The same three removals as RemoveFightFromScene.
    OvRemoveClumpFromScene(match.platform);
    OvRemoveClumpFromScene(fight.b.model);
    OvRemoveClumpFromScene(fight.a.model);
    if (dos::kbhit()) {
      // A key pressed during the fight is read here: Esc ends the loop, any other key starts the
      // next show without resetting the camera.
      if (ReadKey() == kEsc) break;
      continue;
    }
    ResetCamera();
  }
  // Reached only through Esc, once the fight's clumps are out of the scene.
  Shutdown();
  return 0;
}

}  // namespace dravik2
