// The fighters as the pictures show them: their models posed (the guard, or frame 20 of the victory move)
// and drawn through a render session into a rectangle of the picture framed round the figure.
#pragma once

#include <map>
#include <utility>

#include "orvane/orvane.h"
#include "tools/datagen/fighter_pictures.h"
#include "tools/datagen/render.h"

namespace datagen::fighter_figures {

// The victory move's frame the story pages show.
inline constexpr int kVictoryFrame = 20;

// The camera and the picture rectangle that show a fighter standing at the world origin, facing the viewer,
// with its feet at (cx, feet_y) and 1.0 of height `height` pixels tall.
struct Framing {
  render::View view;
  render::Rect rect;
};
Framing framing(double cx, double feet_y, double height);

// Poses a fighter's model as the game does: every tagged part's matrix replaced by its local matrix in the
// guard or in the victory frame of its own moves, the root placed facing +z at the fighter's height offset.
void pose_model(OvClump* root, char letter, bool victory);

// The fighters of an open render session, each model built once; the models are destroyed with it.
class Figures {
 public:
  Figures() = default;
  ~Figures();
  Figures(const Figures&) = delete;
  Figures& operator=(const Figures&) = delete;

  void draw(Canvas& c, char letter, double cx, double feet_y, double height, bool second_costume, bool victory);
  fighter_pictures::FigurePainter painter() {
    return [this](Canvas& c, char l, double cx, double feet, double h, bool second, bool victory) {
      draw(c, l, cx, feet, h, second, victory);
    };
  }

 private:
  std::map<std::pair<char, int>, OvClump*> models_;
};

}  // namespace datagen::fighter_figures
