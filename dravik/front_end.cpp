// The front end: the attract pages with their voices, the menu and its pointer, the fighter selection,
// the three game modes with the tables that say which fighters may still be chosen, the ending and the
// quit picture.
#include <array>

#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"

namespace dravik {

// The one front-end state, shared by every screen below; its screen field tracks which page is
// showing.
FrontEndState front_end;

// Every fighter starts available to both sides in both modes: a 1 in a table means that fighter
// may still be chosen, a 0 that it was beaten.
FrontEndState::FrontEndState() {
  for (auto& table : two_player) table.fill(1);
  for (auto& table : one_player) table.fill(1);
}

namespace {

// Key codes as ReadKey returns them for Esc, Tab and Enter.
constexpr int kEsc = 27, kTab = 9, kEnter = 13;

enum class Screen { kAttract, kMenu, kQuit, kEnding, kDone };

struct Page {
  const char* picture;
  const char* voice;
};
// Shown in order, five seconds each unless a key cuts a page short.
constexpr std::array<Page, 9> kAttractPages = {{{"osqel.bmp", "ostps.8"},
                                                 {"dravik.bmp", "dravik.8"},
                                                 {"mastrs.bmp", "stry1.8"},
                                                 {"master1.bmp", "stry2.8"},
                                                 {"aughx.bmp", "stry3.8"},
                                                 {"buzz.bmp", "stry4.8"},
                                                 {"hood.bmp", "stry5.8"},
                                                 {"spike.bmp", "stry6.8"},
                                                 {"master2.bmp", "stry7.8"}}};
constexpr std::array<Page, 4> kEndingPages = {{{"win.bmp", "dramas.8"},
                                                {"credit.bmp", "credit.8"},
                                                {"specthnk.bmp", "specthnk.8"},
                                                {"thanks.bmp", "osgms.8"}}};
// Horizontal place of the selection pointer for fighter index 0..3; the two rows put side one
// above side two.
constexpr std::array<double, 4> kSelectionX = {-1.2, 0, 1.0, 2.1};
constexpr double kUpperRow = 2.0, kLowerRow = -2.0;

using Table = std::array<int16_t, 4>;

// One key, read without echo; an extended key reads as its second code above 255.
int ReadKey() {
  const int key = dos::getch();
  return key == 0 ? 0x100 | dos::getch() : key;
}

// True when no entry is set, meaning that side has no fighter left.
bool AllZero(const Table& t) {
  for (int16_t v : t)
    if (v) return false;
  return true;
}

// Puts the camera at z 3 looking down negative z with y up; called after each match so the
// selection screens get the same view.
void ResetCamera() {
  OvCamera* camera = renderer.camera;
  OvSetCameraPosition(camera, 0, 0, 3);
  OvSetCameraLookAt(camera, 0, 0, -1);
  OvSetCameraLookUp(camera, 0, 1, 0);
}

// Takes the pointer out of the scene and sets its transform back to identity, so the next relative
// move (as in Menu) starts from the origin again; a null pointer is ignored.
void ResetPointer(OvClump* pointer) {
  if (!pointer) return;
  OvRemoveClumpFromScene(pointer);
  OvMatrix identity;
  OvIdentityMatrix(&identity);
  OvTransformClump(pointer, &identity, OvReplace);
}

// Restarts the selection song; with sound off nothing is stopped or played.
void ChooseMusic() {
  if (!game.sound_on) return;
  StopMusic(game.xmidi_driver, game.music);
  game.music = PlayMusic(game.xmidi_driver, "choose.xmi");
}

// A null table (practice) always shows green; otherwise green marks an available fighter and red a
// beaten one.
void PaintByTable(OvClump* pointer, const Table* table, int index) {
  if (!table || (*table)[size_t(index)])
    PaintPointerGreen(pointer);
  else
    PaintPointerRed(pointer);
}

// One fighter chosen on a row: its index, or -1 on Esc.
int SelectFighter(double row, const Table* table) {
  front_end.screen = FrontEndScreen::kSelection;
  OvClump* pointer = renderer.selection_pointer;
  if (pointer) OvAddClumpToScene(renderer.scene, pointer);
  int index = 0;
  MovePointer(pointer, kSelectionX[0], row, 0, OvReplace);
  PaintByTable(pointer, table, index);
  int chosen = -1;
  // A frame is drawn on every pass, key or not, so the scene keeps drawing while it waits.
  for (bool done = false; !done;) {
    DrawFrame();
    if (!dos::kbhit()) continue;
    switch (ReadKey()) {
      case kTab:
        // Tab walks 0, 1, 2, 3 and then wraps to 0, moving and recolouring the pointer.
        index = (index + 1) % 4;
        MovePointer(pointer, kSelectionX[size_t(index)], row, 0, OvReplace);
        PaintByTable(pointer, table, index);
        break;
      case kEnter:
        // Enter on a red fighter is ignored and the loop goes on.
        if (!table || (*table)[size_t(index)]) {
          chosen = index;
          done = true;
        }
        break;
      case kEsc:
        done = true;
        break;
      default:
        break;
    }
  }
  ResetPointer(pointer);
  return chosen;
}

// Waits `hundredths` on the clock while drawing; true when Esc was pressed meanwhile (other keys are read
// and dropped).
bool PauseWatchingEsc(uint32_t hundredths) {
  const dos::clock_t start = dos::clock();
  bool esc = false;
  // The unsigned difference stays right across a wrap of the clock; 150 here means one and a half
  // seconds. Every pending key is drained, so none is left for the next screen.
  while (uint32_t(dos::clock() - start) < hundredths) {
    DrawFrame();
    while (dos::kbhit())
      if (ReadKey() == kEsc) esc = true;
  }
  return esc;
}

Screen Attract() {
  front_end.screen = FrontEndScreen::kAttract;
  for (const Page& page : kAttractPages) {
    // Esc on any page goes to the quit picture; any other key jumps straight to the menu, and
    // running out of pages also ends at the menu.
    const int key = ShowStoryPage(page.picture, page.voice, 5);
    if (key == kEsc) {
      StopVoice();
      return Screen::kQuit;
    }
    if (key) return Screen::kMenu;
  }
  return Screen::kMenu;
}

// The menu's choice: 0 Esc, else the mode 1..4.
int Menu() {
  front_end.screen = FrontEndScreen::kMenu;
  if (game.sound_on) StopMusic(game.xmidi_driver, game.music);
  StopVoice();
  SetBackdrop("menu.bmp");
  OvClump* pointer = renderer.menu_pointer;
  if (pointer) OvAddClumpToScene(renderer.scene, pointer);
  // Starting from the identity left by ResetPointer, this puts the pointer at (-2.0, 1.8), item 0;
  // each Tab step then adds to it.
  MoveClump(pointer, -2.0, 1.8, 0, OvPostconcat);
  int item = 0, choice = -1;
  // Fifteen idle seconds choose item 4, which RunFrontEnd sends to the help picture.
  StartTimeout(15);
  while (choice < 0) {
    if (TimeoutExpired()) {
      choice = 4;
      break;
    }
    if (dos::kbhit()) {
      switch (ReadKey()) {
        case kTab: {
          static constexpr std::array<double, 4> kStep = {-0.9, -0.9, -1.3, 3.1};  // to items 1, 2, 3, 0
          MoveClump(pointer, 0, kStep[size_t(item)], 0, OvPostconcat);
          // Example: from item 3 the step of 3.1 climbs from -1.3 back to 1.8, and item wraps to
          // 0.
          item = (item + 1) % 4;
          break;
        }
        case kEnter:
          // Items 0..3 become choices 1..4.
          choice = item + 1;
          break;
        case kEsc:
          choice = 0;
          break;
        default:
          break;
      }
    }
    DrawFrame();
  }
  ResetPointer(pointer);
  return choice;
}

Screen Help() {
  front_end.screen = FrontEndScreen::kHelp;
  SetBackdrop("help.bmp");
  DrawFrame();
  StartTimeout(15);
  // Returns after fifteen seconds or on the first key, which is consumed.
  while (!TimeoutExpired())
    if (dos::kbhit()) {
      ReadKey();
      break;
    }
  return Screen::kMenu;
}

Screen TwoPlayers() {
  FrontEndState& s = front_end;
  s.mode = 2;
  for (;;) {
    SetBackdrop("select.bmp");
    ChooseMusic();
    for (int side = 0; side < 2; ++side) {
      // Only a side that lost or drew last round picks; a winner keeps its fighter.
      if (!s.two_player_must_choose[size_t(side)]) continue;
      const int index = SelectFighter(side == 0 ? kUpperRow : kLowerRow, &s.two_player[size_t(side)]);
      if (index < 0) return Screen::kMenu;
      s.two_player_letters[size_t(side)] = FighterLetter(index);
    }
    DrawFrame();
    const int32_t result = TwoPlayerMatch(s.two_player_letters[0], s.two_player_letters[1]);
    ResetCamera();
    // Example: result 2 makes side 1 the winner, so its table is refilled and side 0 loses the
    // fighter it just used; next round only side 0 picks, from what remains. Any other result
    // makes both sides pick again, with the tables unchanged.
    if (result == 1 || result == 2) {
      const size_t winner = size_t(result - 1), loser = 1 - winner;
      s.two_player_must_choose[winner] = 0;
      s.two_player_must_choose[loser] = 1;
      s.two_player[winner].fill(1);
      s.two_player[loser][size_t(FighterIndex(s.two_player_letters[loser]))] = 0;
      match.last_two_player_winner = result;
    } else {
      s.two_player_must_choose = {1, 1};
      match.last_two_player_winner = 0;
    }
    // Since the winner's table is refilled, only the loser's can empty; when it does, the ending
    // plays.
    if (AllOpponentsBeaten()) return Screen::kEnding;
  }
}

Screen Campaign() {
  FrontEndState& s = front_end;
  s.mode = 1;
  for (;;) {
    SetBackdrop("selectc.bmp");
    ChooseMusic();
    if (s.one_player_must_choose[0]) {
      const int index = SelectFighter(kUpperRow, &s.one_player[0]);
      if (index < 0) return Screen::kMenu;
      s.one_player_letters[0] = FighterLetter(index);
    }
    // The computer's side: the pointer visits each fighter for 1.5 s, green or red. An Esc seen
    // during the walk returns to the menu only once the walk ends.
    if (s.one_player_must_choose[1]) {
      front_end.screen = FrontEndScreen::kSelection;
      const Table& table = s.one_player[1];
      OvClump* pointer = renderer.selection_pointer;
      if (pointer) OvAddClumpToScene(renderer.scene, pointer);
      bool esc = false;
      for (int index = 0; index < 4; ++index) {
        MovePointer(pointer, kSelectionX[size_t(index)], kLowerRow, 0, OvReplace);
        PaintByTable(pointer, &table, index);
        esc = PauseWatchingEsc(150) || esc;
      }
      ResetPointer(pointer);
      if (esc) return Screen::kMenu;
      // The computer fields 'h' first, then 'b', 'a' and 's'.
      int pick = -1;
      // Example: with {1, 1, 0, 0} left, indices 3 and 2 are zero, so index 0 is fielded.
      for (int index : {3, 2, 0, 1})
        if (table[size_t(index)]) {
          pick = index;
          break;
        }
      // With nothing left to field, the quit picture follows.
      if (pick < 0) return Screen::kQuit;
      s.one_player_letters[1] = FighterLetter(pick);
    }
    const int32_t result = OnePlayerMatch(s.one_player_letters[0], s.one_player_letters[1]);
    ResetCamera();
    // Only 1 or 2 is kept as the last winner; any other result records 0.
    match.last_one_player_winner = result == 1 || result == 2 ? result : 0;
    if (result == 1 || result == 2) {
      const size_t winner = size_t(result - 1), loser = 1 - winner;
      s.one_player_must_choose[winner] = 0;
      s.one_player_must_choose[loser] = 1;
      s.one_player[loser][size_t(FighterIndex(s.one_player_letters[loser]))] = 0;
    } else {
      s.one_player_must_choose = {1, 1};
    }
    // A decisive result that emptied a table ends the campaign. Both tables and choices are reset
    // and both last winners cleared; result 1 then leads to the ending and result 2 to the quit
    // picture.
    if ((result == 1 || result == 2) && AllOpponentsBeaten()) {
      for (auto& table : s.one_player) table.fill(1);
      s.one_player_must_choose = {1, 1};
      match.last_one_player_winner = 0;
      match.last_two_player_winner = 0;
      return result == 1 ? Screen::kEnding : Screen::kQuit;
    }
  }
}

Screen Practice() {
  front_end.mode = 3;
  SetBackdrop("selectc.bmp");
  ChooseMusic();
  // Null tables let either side pick any fighter, beaten or not; Esc on either pick returns to the
  // menu.
  const int player = SelectFighter(kUpperRow, nullptr);
  if (player < 0) return Screen::kMenu;
  const int partner = SelectFighter(kLowerRow, nullptr);
  if (partner < 0) return Screen::kMenu;
  PracticeMatch(FighterLetter(player), FighterLetter(partner));
  ResetCamera();
  // Practice never touches the tables and always returns to the menu.
  return Screen::kMenu;
}

Screen Ending() {
  front_end.screen = FrontEndScreen::kEnding;
  // Esc stops the voice and skips the remaining pages; either way the quit picture follows.
  for (const Page& page : kEndingPages)
    if (ShowStoryPage(page.picture, page.voice, 5) == kEsc) {
      StopVoice();
      break;
    }
  return Screen::kQuit;
}

Screen QuitPicture() {
  front_end.screen = FrontEndScreen::kQuit;
  SetBackdrop("quit.bmp");
  DrawFrame();
  // Blocks for one key, with no timeout.
  const int key = ReadKey();
  // Only y or Y goes on; any other key ends the front end.
  if (key != 'y' && key != 'Y') return Screen::kDone;
  FrontEndState& s = front_end;
  // Only the two-player tables, choices and last winner are reset here; the campaign's stay as
  // they were.
  for (auto& table : s.two_player) table.fill(1);
  s.two_player_must_choose = {1, 1};
  match.last_two_player_winner = 0;
  return Screen::kAttract;
}

}  // namespace

int ShowStoryPage(const char* picture, const char* voice, uint32_t seconds) {
  SetBackdrop(picture);
  DrawFrame();
  StartTimeout(seconds);
  // The timeout starts before the voice, so its play time counts against the seconds. A nonzero
  // value from PlayVoice is taken as a key and returned once the voice is stopped.
  if (const int key = PlayVoice(voice, 0)) {
    StopVoice();
    return key;
  }
  // Returns the first key within the rest of the time, or 0 when the time runs out.
  while (!TimeoutExpired())
    if (dos::kbhit()) return ReadKey();
  return 0;
}

int AllOpponentsBeaten() {
  // Mode 2 checks the two-player tables and any other mode the campaign's. Side 0 is tested first:
  // 1 means side 0 has nothing left, 2 means side 1, and 0 means neither.
  const auto& tables = front_end.mode == 2 ? front_end.two_player : front_end.one_player;
  if (AllZero(tables[0])) return 1;
  if (AllZero(tables[1])) return 2;
  return 0;
}

void MovePointer(OvClump* clump, double x, double y, double z, int32_t mode) {
  OvMatrix* m = renderer.scratch;
  if (!clump || !m) return;
  // Translates, then flattens with a half-size scale in x and y and zero in z, and applies the
  // result with the given combine mode; a null clump or scratch matrix does nothing.
  OvTranslateMatrix(m, x, y, z, OvReplace);
  OvScaleMatrix(m, 0.5, 0.5, 0, OvPostconcat);
  OvTransformClump(clump, m, mode);
}

void MoveClump(OvClump* clump, double x, double y, double z, int32_t mode) {
  OvMatrix* m = renderer.scratch;
  if (!clump || !m) return;
  // Like MovePointer without the scale; the menu passes OvPostconcat so its steps add up.
  OvTranslateMatrix(m, x, y, z, OvReplace);
  OvTransformClump(clump, m, mode);
}

void StartTimeout(uint32_t seconds) {
  front_end.timeout_start = uint32_t(dos::clock());
  front_end.timeout_seconds = seconds;
}

// Divides clock hundredths by 100 into whole seconds. Example: started at 1000 with 15 s, 2499
// gives 14 and is not expired, while 2500 gives 15 and is.
bool TimeoutExpired() { return (uint32_t(dos::clock()) - front_end.timeout_start) / 100 >= front_end.timeout_seconds; }

void RunFrontEnd(bool at_menu) {
  // at_menu skips the attract pages.
  Screen screen = at_menu ? Screen::kMenu : Screen::kAttract;
  // Each screen function returns the next screen; only the quit picture returns kDone.
  while (screen != Screen::kDone) {
    switch (screen) {
      case Screen::kAttract:
        screen = Attract();
        break;
      case Screen::kMenu:
        switch (Menu()) {
          // Menu 0 (Esc) goes back to the attract pages, and 4 or the time-out goes to help.
          case 0: screen = Screen::kAttract; break;
          case 1: screen = Campaign(); break;
          case 2: screen = TwoPlayers(); break;
          case 3: screen = Practice(); break;
          default: screen = Help(); break;
        }
        break;
      case Screen::kEnding:
        screen = Ending();
        break;
      case Screen::kQuit:
        screen = QuitPicture();
        break;
      case Screen::kDone:
        break;
    }
  }
}

}  // namespace dravik
