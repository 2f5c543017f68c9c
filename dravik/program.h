// The fighting game's program: the console questions and start-up, the renderer and its display routines,
// the matches with their rounds and cameras, and the front end (attract pages, menu, fighter selection,
// game modes, ending and quit picture). The routines keep their names; their shared objects live in the
// records below, one instance each, reset to how the program starts by ResetProgram.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "dravik/animation.h"
#include "dravik/demo_fight.h"
#include "dravik/fighter.h"
#include "dravik/game_state.h"

struct OvCamera;
struct OvClump;
struct OvLight;
struct OvMatrix;
struct OvRaster;
struct OvScene;
struct OvVector;

namespace dravik {

// ---- Start-up and console questions ----------------------------------------------------------------------

inline constexpr uint32_t kRequiredMemory = 5588608;
inline constexpr uint32_t kRichMemoryAbove = 6999999;

// The whole program: exit code 0 after a normal quit, 1 when memory is short, -1 (255) when the renderer
// or a match's files cannot be had.
int dravik_main(int argc, char** argv);
void ParseOptions(int argc, char** argv);
// 1 when the largest free block holds `required` bytes, else 0; prints what it found and, for a block
// above `rich_above` bytes, sets the rich-memory settings.
int CheckMemory(uint32_t required, uint32_t rich_above = kRichMemoryAbove);
// Reads one key of the assignment screen for player 1 or 2 and appends it to that player's string.
void ReadAssignedKey(int player, KeySet& player_one, KeySet& player_two, const char* prompt);
void CloseRenderer();
char FighterLetter(int index);
int FighterIndex(char letter);

// ---- Renderer ------------------------------------------------------------------------------------------------

inline constexpr int kPoolTags = 32;

// How a build of the game starts its renderer.
struct RendererBuild {
  const char* open_failure;  // printed when the scene library does not open
  bool draws_text;           // a text colour is packed; the loading sign and the model errors draw
  int data_lines;            // lines read of the data-path file
  bool menu_models;          // the menu and selection pointers are loaded
  int pool_tags;             // each fighter slot has pools for the body-part tags 1..pool_tags
  int32_t backdrop_flags;    // SetBackdrop's picture read flags
};
inline constexpr RendererBuild kFightingGameRenderer{
    .open_failure = "KVX: Unable to access orvane!!\n",
    .draws_text = true,
    .data_lines = 7,
    .menu_models = true,
    .pool_tags = kPoolTags,
    .backdrop_flags = 18,
};

struct Renderer {
  int32_t width = 0, height = 0;
  uint32_t text_colour = 0;
  OvCamera* camera = nullptr;
  OvScene* scene = nullptr;
  OvLight* light = nullptr;
  OvClump* menu_pointer = nullptr;       // pointer.ovx
  OvClump* selection_pointer = nullptr;  // happy.ovx
  OvMatrix* scratch = nullptr;
  // Per fighter slot, the pool of body-part tag t at index t - 1.
  std::array<std::array<KeyframePoolPtr, kPoolTags>, 2> pools;
  bool loading_phase = false;
  bool started = false;
  const RendererBuild* build = &kFightingGameRenderer;
};
extern Renderer renderer;

// 1 when the scene library opened (everything else it makes then exists, or the program has ended).
int StartRenderer(const char* program_path, const RendererBuild& build = kFightingGameRenderer);
// Replaces the camera's backdrop by the picture read with `flags` (the build's unless given); a missing
// picture shows black.
void SetBackdrop(const char* name);
void SetBackdrop(const char* name, int32_t flags);
void DrawTextLine(int32_t x, int32_t y, const char* text, uint32_t colour);
// The model, or none with its error on the bottom text line.
OvClump* LoadModel(const char* name);
void ToggleLoadingSign();
void PaintClumpRed(OvClump* clump);
void PaintClumpBlue(OvClump* clump);
void PaintPointerRed(OvClump* clump);
void PaintPointerGreen(OvClump* clump);
// One picture of the scene through the game's camera.
void DrawFrame();

// ---- Matches -------------------------------------------------------------------------------------------------

enum class MatchMode { kTwoPlayers, kOnePlayer, kPractice };
inline constexpr int32_t kNoWinner = 0x2F;

// The computer players a match asks for fighter B's actions, and the opponent's new strategy at each round.
struct ComputerPlayers {
  std::function<uint32_t(Fighter& self, Fighter& other)> opponent;  // one-player matches
  std::function<uint32_t(Fighter& self, Fighter& other)> partner;   // practice
  std::function<void()> new_strategy;                               // a round begins with B's letter 'b'
};

struct MatchState {
  char arena = 'a';
  double camera_height = 0;
  int32_t camera_side = 0;  // the automatic camera's side flag
  std::array<double, 3> last_camera{};
  double last_height = 0;
  OvClump* platform = nullptr;
  std::array<OvClump*, 4> stars{};  // at x = 0.37, 0.33, -0.33, -0.37
  std::array<char, 2> loaded_moves{};
  std::array<char, 2> loaded_effects{};
  int32_t last_two_player_winner = 0;  // 0 none, 1 player one, 2 player two
  int32_t last_one_player_winner = 0;
  MatchMode mode = MatchMode::kTwoPlayers;
  ComputerPlayers computer;
};
extern MatchState match;

int32_t TwoPlayerMatch(char player_one, char player_two);
int32_t OnePlayerMatch(char player, char computer);
void PracticeMatch(char player, char partner);
void LoadFight(char letter_a, char letter_b);
// The point stars from "Starry.ovx" and three copies, each at its place; a failure ends the program.
void LoadStars();
// Gives the fighter's model its pools (the root keeps none) and finds its body part, else the root, and its
// head part when it has a head tag.
void BindFighter(Fighter& f, std::span<const KeyframePoolPtr> pools);
// A fight cannot go on: everything the run made goes back, the message shows on the console the closed
// library has returned to, and the program ends with -1.
[[noreturn]] void FightFails(const std::string& message);
void ResetRound();
void FreeFight();
void PlayArenaTheme();
void AutoCamera();
void FollowCamera(const Fighter& f);
// Turns a standing fighter's facing toward the other, at most 15 degrees a call.
void FaceOpponent(double own_x, double own_z, double other_x, double other_z, OvVector& facing);
void PlaceFighter(OvClump* model, double x, double y, double z, const OvVector& facing);
void RenderFrame();
// The fight's calls into the program: effects, the stars, the songs and the loading sign; and the
// computer players of the one-player and practice matches.
void InstallFightHooks();
// The program's routines a demo fight draws and times with.
extern const DemoFightRoutines kDemoFightRoutines;

// ---- Front end -------------------------------------------------------------------------------------------------

// What the front end shows.
enum class FrontEndScreen { kStart, kAttract, kMenu, kHelp, kSelection, kMatch, kEnding, kQuit };

struct FrontEndState {
  // 1 available, 0 beaten: two-player mode's player one and player two, one-player mode's player and computer.
  std::array<std::array<int16_t, 4>, 2> two_player{};
  std::array<std::array<int16_t, 4>, 2> one_player{};
  std::array<int16_t, 2> two_player_must_choose{1, 1};
  std::array<int16_t, 2> one_player_must_choose{1, 1};
  std::array<char, 2> two_player_letters{'a', 'a'};
  std::array<char, 2> one_player_letters{'a', 'a'};
  int mode = 0;  // the mode being played: 1 campaign, 2 two players, 3 practice
  FrontEndScreen screen = FrontEndScreen::kStart;
  uint32_t timeout_start = 0, timeout_seconds = 0;
  FrontEndState();
};
extern FrontEndState front_end;

// The key that ended the page, 0 when its time ran out.
int ShowStoryPage(const char* picture, const char* voice, uint32_t seconds);
int AllOpponentsBeaten();
void MovePointer(OvClump* clump, double x, double y, double z, int32_t mode);
void MoveClump(OvClump* clump, double x, double y, double z, int32_t mode);
void StartTimeout(uint32_t seconds);
bool TimeoutExpired();
// From the splash to the answer on the quit picture: at the menu when a key was pending, else the attract
// pages.
void RunFrontEnd(bool at_menu);

// Everything the program keeps between runs, as the program starts.
void ResetProgram();

// Lets the pools' host records go without the library when it ends, also a run that the virtual PC stops
// half-way: its machine, and the matrices in its memory, are gone with it.
struct PoolsDropped {
  ~PoolsDropped();
};

}  // namespace dravik
