#include "tools/datagen/farsel_review.h"

#include <algorithm>
#include <array>

#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "tools/datagen/farsel_models.h"
#include "tools/datagen/farsel_pictures.h"
#include "tools/datagen/render.h"

namespace datagen::farsel_review {

namespace {

constexpr int kWidth = 1024, kMargin = 8, kLabel = 12, kModelCell = 120;
constexpr Rgb kPaper{32, 34, 40}, kCell{70, 76, 88}, kName{235, 235, 235};

// A left-to-right flow of boxes, wrapping at the sheet's width.
struct Flow {
  int x = kMargin, y = kMargin, row = 0;
  // The top left of the next box of w by h.
  std::array<int, 2> place(int w, int h) {
    if (x + w > kWidth - kMargin) {
      x = kMargin;
      y += row + kMargin;
      row = 0;
    }
    const std::array<int, 2> at{x, y};
    x += w + kMargin;
    row = std::max(row, h);
    return at;
  }
  int bottom() const { return y + row + kMargin; }
};

int scale_of(const Canvas& c) { return c.width() <= 16 ? 4 : c.width() <= 64 ? 2 : 1; }

void draw_picture(Canvas& sheet, const Canvas& c, int x, int y, int scale) {
  for (int py = 0; py < c.height(); ++py)
    for (int px = 0; px < c.width(); ++px)
      sheet.rect(x + px * scale, y + py * scale, x + (px + 1) * scale, y + (py + 1) * scale, c.at(px, py));
}

// A view of a model's box from the side (+x) or from above, its heading pointing up the picture.
render::View view_of(OvClump* clump, bool above) {
  OvVector lo{}, hi{};
  OvGetClumpBBox(clump, &lo, &hi);
  const OvVector centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  const float half = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 0.01f}) * 0.65f;
  const float distance = half * 6;
  render::View v;
  v.windowWidth = v.windowHeight = half / distance;
  v.brightness = 0.6;
  if (above) {
    // Not straight down: the camera takes its look direction before its up direction, and straight down
    // would be parallel to the up direction it still has.
    v.position = {centre.x, centre.y + distance, centre.z - distance * 0.02f};
    v.lookAt = {0, -1, 0.02f};
    v.lookUp = {0, 0, 1};
    v.light = {centre.x + distance * 0.4f, centre.y + distance, centre.z - distance * 0.3f};
  } else {
    // A little from above, so that the flat pads show more than an edge.
    v.position = {centre.x + distance, centre.y + distance * 0.25f, centre.z};
    v.lookAt = {-1, -0.25f, 0};
    v.lookUp = {0, 1, 0};
    v.light = {centre.x + distance, centre.y + distance * 0.6f, centre.z + distance * 0.4f};
  }
  return v;
}

}  // namespace

Sheet sheet(bool models) {
  std::vector<std::string> files;
  if (models) files = farsel_models::model_files();
  // Where everything goes, then the drawing.
  Flow flow;
  std::vector<std::array<int, 2>> picture_at, model_at;
  std::vector<Canvas> pictures;
  for (const char* stem : farsel_pictures::kPictures) {
    pictures.push_back(farsel_pictures::picture(stem));
    const Canvas& c = pictures.back();
    const int s = scale_of(c);
    picture_at.push_back(flow.place(std::max(c.width() * s, Canvas::text_width(stem, 1)), c.height() * s + kLabel));
  }
  flow.place(kWidth, 0);  // the models start on a row of their own
  for (size_t i = 0; i < files.size(); ++i) model_at.push_back(flow.place(2 * kModelCell + 2, kModelCell + kLabel));

  Sheet out{Canvas(kWidth, flow.bottom() + (flow.bottom() % 2), kPaper), {}};
  Canvas& sheet = out.canvas;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const auto [x, y] = picture_at[i];
    sheet.text(x, y, farsel_pictures::kPictures[i], 1, kName, kPaper);
    draw_picture(sheet, pictures[i], x, y + kLabel, scale_of(pictures[i]));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const auto [x, y] = model_at[i];
    sheet.text(x, y, files[i], 1, kName, kPaper);
    OvClump* clump = farsel_models::build(files[i]);
    Sheet::Drawn d{files[i], 0, 0};
    if (clump) {
      OvClump* const one[] = {clump};
      for (bool above : {false, true}) {
        const render::Rect cell{above ? x + kModelCell + 2 : x, y + kLabel, kModelCell, kModelCell};
        sheet.rect(cell.x, cell.y, cell.x + cell.width, cell.y + cell.height, kCell);
        (above ? d.above : d.side) = render::snapshot(sheet, cell, view_of(clump, above), one);
      }
      OvDestroyClump(clump);
    }
    out.models.push_back(d);
  }
  return out;
}

}  // namespace datagen::farsel_review
