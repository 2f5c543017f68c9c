// The program's entry: the banner and the console questions (keys, joystick, sound), the options and the
// memory test, then the renderer, the splash picture and the front end, and the shutdown in reverse order.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "dravik/joystick.h"
#include "dravik/opponent.h"
#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "platform/services/dpmi.h"
#include "platform/pc.h"

namespace dravik {

namespace {

// The seven prompts in the order of the KeySet's slots: ReadAssignedKey appends each answer after
// the last, so slot i holds the key given for prompt i, which AssignKeys prints back by the same
// index.
constexpr std::array<const char*, 7> kKeyPrompts = {
    "                     MOVE LEFT   :  ", "                     MOVE BACK   :  ",
    "                     MOVE FORWARD:  ", "                     MOVE RIGHT  :  ",
    "                          JUMP   :  ", "                          ATTACK :  ",
    "                          BLOCK  :  "};

// Code page 437's double-line box characters.
constexpr char kTopLeft = char(0xC9), kTopRight = char(0xBB), kBottomLeft = char(0xC8), kBottomRight = char(0xBC),
               kBar = char(0xCD), kSide = char(0xBA);

// Both letter cases count, so an answer works with Caps Lock on or off.
bool IsNo(int key) { return key == 'N' || key == 'n'; }
bool IsYes(int key) { return key == 'Y' || key == 'y'; }

// A question's answer: one key without echo; an extended key answers neither yes nor no.
int AnswerKey() {
  const int key = dos::getch();
  // An extended key comes as 0 and then its scan code; the second read drops the scan code, and
  // the 0 returned matches neither IsYes nor IsNo.
  if (key == 0) {
    dos::getch();
    return 0;
  }
  return key;
}

// A 1600 Hz tone for 100 ms.
void Beep() {
  dos::sound(1600);
  dos::delay(100);
  dos::nosound();
}

// The screen's title in a double-line box, after the screen is cleared.
void BoxedTitle(const char* inner) {
  dos::system("cls");
  // The bar is as long as the title, so the corners line up with the sides.
  const std::string bar(std::strlen(inner), kBar);
  const std::string indent(21, ' ');
  dos::printf("\n\n\n");
  dos::printf("%s%c%s%c\n", indent.c_str(), kTopLeft, bar.c_str(), kTopRight);
  dos::printf("%s%c%s%c\n", indent.c_str(), kSide, inner, kSide);
  dos::printf("%s%c%s%c\n\n", indent.c_str(), kBottomLeft, bar.c_str(), kBottomRight);
  Beep();
}

// A player's seven keys, asked for until the player accepts them.
void AssignKeys(int player) {
  const bool one = player == 1;
  for (;;) {
    KeySet& work = one ? game.player_one_keys : game.player_two_keys;
    // Cleared before each attempt, so the new keys start at slot 0 and a rejected set does not
    // count as used.
    work.fill(0);
    BoxedTitle(one ? "    SELECT KEYS FOR PLAYER ONE    " : "    SELECT KEYS FOR PLAYER TWO    ");
    // Both sets go in: player two's keys are checked against player one's as well as its own.
    for (const char* prompt : kKeyPrompts) ReadAssignedKey(player, game.player_one_keys, game.player_two_keys, prompt);
    BoxedTitle(one ? "  KEY ASSIGNMENT FOR PLAYER ONE  " : "  KEY ASSIGNMENT FOR PLAYER TWO  ");
    for (size_t i = 0; i < kKeyPrompts.size(); ++i) dos::printf("%s%c\n", kKeyPrompts[i], work[i]);
    dos::printf("\n                     Do you accept this key configuration? (Y/N)\n");
    dos::flushall();
    // Any answer but N, an extended key too, accepts the keys.
    if (!IsNo(AnswerKey())) return;
  }
}

void AskJoystick() {
  dos::printf("Do you want to use your joystick? <Y/N>\n");
  // Anything but Y leaves the joystick off; on Y the calibration runs upper-left, then
  // lower-right, then centre.
  if (!IsYes(AnswerKey())) {
    JoystickOff();
    return;
  }
  dos::printf("\n");
  DetectJoystick();
  dos::printf("\n");
  CalibrateUpperLeft();
  dos::printf("\n");
  CalibrateLowerRight();
  dos::printf("\n");
  CalibrateCentre();
}

void AskSound() {
  dos::printf("Do you have a SoundBlaster or compatible card installed?<Y/N>\n");
  // Without a Y no driver starts and the game runs without sound.
  if (!IsYes(AnswerKey())) return;
  dos::printf("\nGeneral MIDI timbres for Yamaha OPL-2- and OPL-3-based sound cards\n");
  dos::printf("arranged for the arena themes of this game\n");
  dos::printf("by its own music team.\n");
  StartSoundDrivers();
}

// Everything the run made, in reverse order of its making.
void Shutdown() {
  CloseRenderer();
  FreeVoiceSample();
  FreeEffectSamples();
  StopSound();
}

// The pools' host records, let go without the library: when a run ends early its machine, and the
// matrices in its memory, are gone with it.
void DropPools() {
  // release empties each slot, so a later reset or the Renderer{} assignment finds no pool left to
  // free.
  for (auto& slot : renderer.pools)
    for (auto& pool : slot) delete pool.release();
}

}  // namespace

PoolsDropped::~PoolsDropped() {
  pc::StopHold hold;
  DropPools();
}

void ResetProgram() {
  // The pools are emptied before `renderer` is replaced, so the replacement releases nothing
  // through the old pointers.
  DropPools();
  ResetProgramState();
  ResetSoundState();
  ResetFightRecord();
  ResetOpponentState();
  renderer = Renderer{};
  match = MatchState{};
  front_end = FrontEndState{};
}

char FighterLetter(int index) {
  static constexpr std::array<char, 4> kLetters = {'a', 's', 'b', 'h'};
  // An index outside 0..3 gives 'h', just as FighterIndex maps any unknown letter to 3, so the two
  // agree on every value.
  return index >= 0 && index < 4 ? kLetters[size_t(index)] : 'h';
}

int FighterIndex(char letter) {
  switch (letter) {
    case 'a': return 0;
    case 's': return 1;
    case 'b': return 2;
    default: return 3;
  }
}

void ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    // Options may come in any order and any number of times; unknown ones are ignored. "486" must
    // match exactly, the others in any case.
    if (std::strcmp(a, "486") == 0) game.simple_platform = 1;
    if (strcasecmp(a, "mutant") == 0) game.swapped_moves = 1;
    if (strcasecmp(a, "meddling") == 0) game.frame_rate_shown = 1;
  }
}

int CheckMemory(uint32_t required, uint32_t rich_above) {
  std::array<uint32_t, 12> info{};
  // When the query fails, largest is 0 and the check below fails. For example, a block of
  // 6,000,000 bytes passes the 5,588,608 needed but stays ordinary; 7,000,000 is above 6,999,999
  // and gets the rich settings.
  const uint32_t largest = pc::dpmi::free_info(info) ? info[0] : 0;
  dos::printf("Largest available block (in bytes): %lu\n", static_cast<unsigned long>(largest));
  if (largest < required) {
    dos::printf("You need more memory space for the game.\n");
    dos::printf("Totally 8 MB is required.\n");
    return 0;
  }
  if (largest > rich_above) {
    game.rich_memory = 1;
    game.effect_slots = kRichEffectSlots;
    game.effect_buffer_size = 22528;
  }
  dos::printf("You have enough memory\n");
  return 1;
}

void ReadAssignedKey(int player, KeySet& player_one, KeySet& player_two, const char* prompt) {
  KeySet& own = player == 2 ? player_two : player_one;
  auto holds = [](const KeySet& keys, char c) {
    for (char k : keys) {
      // Only the filled part is compared: the first 0 ends the set.
      if (k == 0) break;
      if (k == c) return true;
    }
    return false;
  };
  for (;;) {
    dos::printf("%s", prompt);
    dos::flushall();
    const int code = dos::getch();
    // An extended key is skipped and the prompt is shown again.
    if (code == 0) {
      dos::getch();
      continue;
    }
    // Lowercased, so 'A' and 'a' count as the same key.
    const char key = char(std::tolower(code));
    if (holds(player_one, key) || (player == 2 && holds(player_two, key))) {
      dos::printf("This key has been used\n");
      continue;
    }
    // Finds the first empty slot; `at + 1 < size` keeps one slot free for the closing 0.
    size_t at = 0;
    while (at + 1 < own.size() && own[at]) ++at;
    if (at + 1 >= own.size()) return;  // seven keys already: nothing more fits
    own[at] = key;
    own[at + 1] = 0;
    const char echo[2] = {key, 0};
    dos::printf("%s\n", echo);
    return;
  }
}

int dravik_main(int argc, char** argv) {
  ResetProgram();
  // Its destructor runs on every return below, the early ones with 1 and -1 too.
  const PoolsDropped pools_dropped;
  InstallFightHooks();
  dos::system("cls");
  dos::printf("Dravik\n");
  dos::printf("Version 1.01\n\n");

  dos::printf("Do you want to accept standard keyboard configuration?\n");
  if (IsNo(AnswerKey())) {
    AssignKeys(1);
    AssignKeys(2);
  }
  ParseOptions(argc, argv);
  // Console output is unbuffered from here on.
  dos::setvbuf(dos::con_out(), nullptr, _IONBF, 0);
  if (!CheckMemory(kRequiredMemory)) return 1;
  AskJoystick();
  AskSound();
  ClearEffectSlots();
  AllocEffectSamples();
  renderer.scratch = OvCreateMatrix();

  // With argc 0 the renderer gets an empty path.
  if (!StartRenderer(argc > 0 ? argv[0] : "")) {
    // Undoes what was made before the renderer, in reverse; the voice sample is not yet allocated.
    if (renderer.scratch) OvDestroyMatrix(renderer.scratch);
    renderer.scratch = nullptr;
    FreeEffectSamples();
    StopSound();
    return -1;
  }
  AllocVoiceSample();
  SetBackdrop("KVX.BMP");
  DrawFrame();
  // The splash stays for up to 5 seconds. kbhit does not consume the key, so it is still waiting
  // when the front end, sent to the menu, reads it.
  StartTimeout(5);
  bool key_pending = false;
  while (!TimeoutExpired())
    if (dos::kbhit()) {
      key_pending = true;
      break;
    }
  RunFrontEnd(key_pending);
  Shutdown();
  return 0;
}

}  // namespace dravik
