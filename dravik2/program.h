// The self-running build's program: no questions, sound started at once, then a slide show with spoken
// commentary and a fight between two computer-played fighters, over and over until Esc. It runs the
// fighting game's renderer, sound wrapper, story pages and fight on that game's shared state (dravik/),
// with its own start-up, its one fight ('b' against 'h' on "bplat.ovx") and its loop.
#pragma once

#include <array>
#include <cstdint>

namespace dravik2 {

inline constexpr uint32_t kRequiredMemory = 5588608;
inline constexpr int kEsc = 27;

// One page of the slide show: its picture, its voice and how long it shows.
struct Slide {
  const char* picture;
  const char* voice;
  uint32_t seconds;
};
inline constexpr std::array<Slide, 7> kSlides = {{{"kvx1.bmp", "vo1.8", 3},
                                                   {"kvx2.bmp", "vo2.8", 5},
                                                   {"kvx3.bmp", "vo3.8", 5},
                                                   {"kvx4.bmp", "vo4.8", 5},
                                                   {"kvx5.bmp", "vo5.8", 5},
                                                   {"qel2.bmp", "qel2.8", 5},
                                                   {"qel3.bmp", "qel3.8", 5}}};

// How the two fighter records are bound: fighter A is the 'h' fighter and player 2, fighter B the 'b'
// fighter and player 1; each stands on its start cell at its height offset, and its body part carries the
// body tag.
struct FighterBinding {
  char letter, opponent_letter;
  int32_t player;
  double x, z, height;
  int32_t body_tag;
};
inline constexpr FighterBinding kFighterA{'h', 'b', 2, -0.5, 0.5, 0.0, 13};
inline constexpr FighterBinding kFighterB{'b', 'h', 1, 0.5, 0.5, -0.09, 8};
// The body-part tags that have keyframe pools: 1..27 on either fighter.
inline constexpr int kPoolTags = 27;

// Where the show is, for whoever watches it run.
struct ShowState {
  int slide_shows = 0;  // slide shows begun
  int slide = -1;       // the slide showing (0..6), -1 outside the slide show
  int fights = 0;       // fights begun
  bool fighting = false;
};
extern ShowState show;

// The whole program: exit code 0 after Esc, 1 when memory is short, -1 (255) when the renderer cannot
// start or the fight cannot be loaded.
int dravik2_main(int argc, char** argv);
// 1 when the largest free block holds `required` bytes, which also makes the memory rich; else 0.
int CheckMemory(uint32_t required);
// The fighting game's renderer start-up as this build has it, then the fight: 1 when both are ready, 0 when
// the scene library does not open. Other failures end the program.
int StartRenderer(const char* program_path);
// Loads the one fight: fighter B of letter `first` against fighter A of letter `second`, their effects,
// models, pools, scripts and the point stars. Every failure ends the program with -1.
void LoadFight(char first, char second);
// The fight objects into the scene and both fighters on their start cells, before each fight.
void ResetDemoFight();
// The platform and both models out of the scene; they stay loaded.
void RemoveFightFromScene();
// The picture as the camera's backdrop, read with this build's flags; black when it does not read.
void SetBackdrop(const char* name);

}  // namespace dravik2
