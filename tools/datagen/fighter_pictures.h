// The fighting games' pictures: title and story pages, menus, fighter pages with portraits, and the arenas'
// panoramic backdrops that wrap seamlessly over a full turn. The fighters in them come from a figure
// painter (renders of their models); without one they are 2D silhouettes.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "tools/datagen/canvas.h"

namespace datagen::fighter_pictures {

// The 640 x 400 pictures of the fighting game, by stem.
inline constexpr std::array<const char*, 19> kPictures = {
    "kvx",  "osqel",  "dravik",  "mastrs", "master1", "aughx", "buzz",  "hood",     "spike", "master2",
    "menu", "select", "selectc", "help",   "quit",    "win",   "credit", "specthnk", "thanks"};
// The self-running build's slides, by stem.
inline constexpr std::array<const char*, 7> kSlides = {"kvx1", "kvx2", "kvx3", "kvx4", "kvx5", "qel2", "qel3"};

inline constexpr int kPictureWidth = 640, kPictureHeight = 400;
// The arena backdrops of the fighting game: 2 pi x 79.577 = 500 pixels a turn.
inline constexpr int kArenaWidth = 500, kArenaHeight = 400;

// Paints a fighter standing with its feet at (cx, feet_y), `height` pixels tall, facing the viewer: in its
// second costume or not, in the guard or in its victory shout.
using FigurePainter = std::function<void(Canvas& c, char letter, double cx, double feet_y, double height, bool second_costume,
                                         bool victory)>;

Canvas picture(std::string_view stem, const FigurePainter& figure = {});
Canvas slide(std::string_view stem, const FigurePainter& figure = {});
// The arena of a fighter ('a', 's', 'b', 'h') as a panorama `width` wide (periodic in it), 400 high.
Canvas arena_backdrop(char letter, int width);

// A fighter in the guard, front on: feet at (cx, feet_y), `height` pixels tall.
void draw_fighter(Canvas& c, char letter, double cx, double feet_y, double height, bool second_costume = false);

}  // namespace datagen::fighter_pictures
