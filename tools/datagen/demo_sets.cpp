// The demonstrations' set: the directory the demonstration installer fills, C:\KVXDEMO, with the program
// markers, the card's setup file, the target models, TEXTURES\frames.bmp, the knights, their script
// and the castle backdrops.
#include "tools/datagen/demo_models.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/knight_data.h"
#include "tools/datagen/sets.h"

namespace datagen {

DataSet demos_set() {
  return {"demos",
          {{"demos", 'C'}},
          [](const SetContext&) {
            for (const char* name : {"tolvar", "nubrel", "pellam", "varnel"}) {
              std::string marker = std::string("C:\\") + name + ".exe";
              write_marker(marker, name);
            }
            write_kvx_inf("C:\\kvx.inf");
            make_dirs("C:\\TEXTURES");
            write_binary("C:\\TEXTURES\\frames.bmp", image_writer::writeBmp(demo_models::frames_image()));
            demo_models::write_targets("C:\\");
            make_dirs("C:\\SCRIPTS");
            knights::write_all("C:\\");
          },
          {}};
}

}  // namespace datagen
