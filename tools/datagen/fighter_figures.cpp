/*
 * Poses fighter models and renders each into a square of the canvas framed round the figure.
 * framing derives the square and the camera from a pixel height. pose_model sets every tagged part
 * from a pose frame, then places the root. Figures builds a model once per letter and costume,
 * poses it again on each draw, and destroys them all in its destructor.
 */
#include "tools/datagen/fighter_figures.h"

#include <cmath>

#include "tools/datagen/fighter_models.h"
#include "tools/datagen/pose.h"

namespace datagen::fighter_figures {

namespace {

// The figure's rectangle spans the heights -0.05 .. 1.15 of the world and as much across.
constexpr double kBelow = 0.05, kAbove = 1.15, kDistance = 3.0;

}  // namespace

Framing framing(double cx, double feet_y, double height) {
  const double span = kAbove + kBelow;
  // The square's side is height times 1.2; for a height of 100 it is 120 pixels, with its top at
  // feet_y minus 115.
  const int side = int(std::lround(height * span));
  Framing f;
  f.rect = {int(std::lround(cx)) - side / 2, int(std::lround(feet_y - height * kAbove)), side, side};
  const double centre = (kAbove - kBelow) / 2;
  f.view.position = {0, float(centre), float(kDistance)};
  f.view.lookAt = {0, 0, -1};
  f.view.lookUp = {0, 1, 0};
  // 0.6 / 3 gives 0.2, so from distance 3 the view spans 1.2 world units, matching the rectangle's
  // span.
  f.view.windowWidth = f.view.windowHeight = span / 2 / kDistance;
  f.view.light = {1.2f, 1.6f, 3.0f};
  f.view.brightness = 0.6;
  return f;
}

void pose_model(OvClump* root, char letter, bool victory) {
  const dravik::MoveGroup& g = victory ? *dravik::findMove("GM") : dravik::kMoves[0];
  for (const move_frames::Record& r : pose::records(pose::frame(letter, g, victory ? kVictoryFrame : 0))) {
    OvClump* part = OvFindTaggedClump(root, r.tag);
    if (!part) continue;
    OvMatrix m;
    OvIdentityMatrix(&m);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, i, j, r.rotation[size_t(i * 3 + j)]);
    for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, 3, j, r.translation[size_t(j)]);
    // OvReplace overwrites the part's matrix, so poses from earlier draws do not build up.
    OvTransformClump(part, &m, OvReplace);
  }
  OvMatrix place;
  OvIdentityMatrix(&place);
  OvTranslateMatrix(&place, 0, pose::letter(letter).height_offset, 0, OvReplace);
  OvTransformClump(root, &place, OvReplace);
}

Figures::~Figures() {
  for (auto& [key, clump] : models_) OvDestroyClump(clump);
}

void Figures::draw(Canvas& c, char letter, double cx, double feet_y, double height, bool second, bool victory) {
  // The map reference creates a null entry on first use, which the next line fills with a newly
  // built model.
  OvClump*& model = models_[{letter, second ? 2 : 1}];
  if (!model) model = fighter_models::fighter(letter, second ? 2 : 1);
  pose_model(model, letter, victory);
  const Framing f = framing(cx, feet_y, height);
  OvClump* const clumps[] = {model};
  render::snapshot(c, f.rect, f.view, clumps);
}

}  // namespace datagen::fighter_figures
