/*
 * Renders frames as .ovv text in the order given. Each frame gets a "frame N" line, and each
 * record a line with its tag and twelve reals (nine rotation, then three translation), each
 * appended through a 64-byte snprintf buffer.
 */
#include "formats/ovv_writer.h"

#include <cstdio>

namespace ovv_writer {

std::string write(std::span<const move_frames::Frame> frames) {
  std::string out;
  char buf[64];
  for (const move_frames::Frame& f : frames) {
    std::snprintf(buf, sizeof buf, "frame %d\n", int(f.index));
    out += buf;
    for (const move_frames::Record& r : f.records) {
      std::snprintf(buf, sizeof buf, "transform %d", int(r.tag));
      out += buf;
      for (float v : r.rotation) {
        std::snprintf(buf, sizeof buf, " %.6f", double(v));
        out += buf;
      }
      for (float v : r.translation) {
        std::snprintf(buf, sizeof buf, " %.6f", double(v));
        out += buf;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace ovv_writer
