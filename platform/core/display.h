// What the machine shows: a source of frames (the card) and the hand-off to captures and the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pc {

// An RGB8 picture.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  uint32_t pixel(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// A device that can show a picture instead of the VGA text console.
struct DisplaySource {
  virtual ~DisplaySource() = default;
  virtual bool active() const = 0;  // native picture shown (else the text console is)
  virtual Frame scanout() = 0;
  // What scanout() gives now, taken so that the scan-out can be done later, on any thread (the window draws
  // on a thread of its own). This default scans out now; a card keeps the registers and the memory shown.
  virtual std::function<Frame()> scanout_later() {
    return [f = scanout()] { return f; };
  }
  // The width and height scanout() gives now, found without scanning out (a picture counter asks at every
  // present). This default scans out; a card answers from its registers.
  virtual std::pair<int, int> picture_size() {
    const Frame f = scanout();
    return {f.width, f.height};
  }
  // Whether scanout() gives a picture black all over now. This default scans out; a card that knows it
  // shows nothing answers without.
  virtual bool black() {
    const Frame f = scanout();
    for (uint8_t b : f.rgb)
      if (b) return false;
    return true;
  }
};

class Display {
 public:
  void set_source(DisplaySource* s) { source_ = s; }
  DisplaySource* source() const { return source_; }
  // The text console renderer (installed by the console layer).
  void set_text_renderer(std::function<Frame()> r) { text_ = std::move(r); }
  // The size the text console renderer gives, found without drawing (the mouse asks at every host pointer
  // motion).
  void set_text_size(std::function<std::pair<int, int>()> s) { text_size_ = std::move(s); }
  // The current picture: the source's when active, else the text console.
  Frame current() const;
  // current() taken now, to be scanned out later on any thread.
  std::function<Frame()> current_later() const;
  // The size of current(): an active source's mode without a scan-out, the text console's without drawing
  // it (drawn only when no size was given for it).
  std::pair<int, int> current_size() const;
  // Called by the card at each present (a flip shown at retrace); frontends subscribe.
  void present();
  uint64_t presents() const { return presents_; }
  void on_present(std::function<void(uint64_t serial)> cb) { listeners_.push_back(std::move(cb)); }

 private:
  DisplaySource* source_ = nullptr;
  std::function<Frame()> text_;
  std::function<std::pair<int, int>()> text_size_;
  uint64_t presents_ = 0;
  std::vector<std::function<void(uint64_t)>> listeners_;
};

}  // namespace pc
