// Fuzz target: the tank build's sample reader over any file image, then a short playback of what it gave,
// so that the voice blocks after the first are walked as well.
#include <algorithm>
#include <cstring>

#include "formats/voice_writer.h"
#include "formats/wave_writer.h"
#include "platform/dos/dos.h"
#include "platform/drivers/driver_image.h"
#include "sound/snd.h"
#include "testing/fuzz_target.h"

// Input: one byte of marker filter (255: every block), then the image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the marker filter, so an empty input has nothing to read and is skipped.
  if (size < 1) return 0;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  SndStartup();
  const auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
  // Port 220h, IRQ 5, DMA 1 and 5, copied byte for byte into the library's parameter block below.
  const pc::drivers::IoParams io_block{0x220, 5, 1, 5};
  SndIoParams io;
  std::memcpy(&io, &io_block, sizeof io);
  if (SndDigitalDriver* d = SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), &io)) {
    const auto length = uint32_t(size - 1);
    // At least one byte is asked for, so an image of length zero still has a block to copy into
    // and free.
    auto* file = static_cast<uint8_t*>(dos::malloc(std::max<uint32_t>(length, 1)));
    std::memcpy(file, data + 1, length);
    // Filter byte 255 becomes -1 and selects every block; any other value selects only the blocks
    // after a marker of that number.
    if (SndSample* s = SndAllocateFileSample(d, file, length, data[0] == 255 ? -1 : data[0])) {
      SndStartSample(s);
      // A tenth of a second of PIT time lets buffer ends run the file end handler, so voice blocks
      // after the first are walked.
      m.advance_to(m.clock().now() + pc::kPitHz / 10);
    }
    SndUninstallDigitalDriver(d);
    dos::free(file);
  }
  SndShutdown();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  namespace vw = voice_writer;
  namespace ww = wave_writer;
  const std::vector<uint8_t> tone = {128, 160, 190, 160, 128, 96, 66, 96, 128, 160, 190, 160};
  // The seeds cover a 3-byte chunk with its pad byte before "fmt ", and voice types 1, 8 with 1,
  // 9, markers, a counted repeat and an endless repeat of nothing.
  const std::vector<std::vector<uint8_t>> images = {
      ww::wave(1, 11025, 8, tone),
      ww::wave(2, 22050, 16, tone),
      ww::riff({{{'L', 'I', 'S', 'T'}, {'a', 'b', 'c'}}, ww::format_chunk(1, 11025, 8), ww::data_chunk(tone)}),
      vw::voice_file({vw::sound(11025, tone), vw::terminator()}),
      vw::voice_file({vw::extended(11025, true), vw::sound(11025, tone), vw::terminator()}),
      vw::voice_file({vw::new_format(22050, 16, 1, 4, tone), vw::terminator()}),
      vw::voice_file({vw::marker(1), vw::sound(11025, tone), vw::marker(3), vw::sound(8000, tone), vw::terminator()}),
      vw::voice_file({vw::repeat(2), vw::sound(11025, tone), vw::repeat_end(), vw::terminator()}),
      vw::voice_file({vw::repeat(0xFFFF), vw::marker(7), vw::repeat_end(), vw::terminator()}),
  };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (size_t i = 0; i < images.size(); ++i) {
    // Seed 6 holds markers 1 and 3, so filter 3 picks only its second sound block; every other
    // seed uses 255.
    std::vector<std::uint8_t> seed{uint8_t(i == 6 ? 3 : 255)};
    seed.insert(seed.end(), images[i].begin(), images[i].end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}
