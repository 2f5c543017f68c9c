// The mouse itself: motion and button packets from the frontend or script, one IRQ 12 per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/clock.h"

namespace pc {

class Config;
class Machine;

class MouseHw {
 public:
  enum Button : int { kLeft = 0, kRight = 1, kMiddle = 2 };
  struct Packet {
    int32_t dx = 0, dy = 0;  // mickeys, right and down positive
    uint8_t buttons = 0;     // bit 0 left, 1 right, 2 middle: held after this packet
  };

  // Reads `mouse` (none/off: no mouse; input is then dropped with a log line).
  explicit MouseHw(Machine& m);
  bool present() const { return present_; }
  static bool configured(const Config& cfg);  // `mouse` names a mouse (not none/off)

  // Input from the frontend or script. Each call queues one packet; the first queued packet raises
  // IRQ 12 and each packet the driver takes raises it again for the next.
  void move(int dx, int dy);
  // Moves to a pointer position of the driver, converted to mickeys under its current ratio.
  void to(int x, int y);
  // Puts the pointer at (x, y) of the picture shown, clamped to the picture. A program that reads the
  // driver's position gets it converted to the driver's coordinates and mickeys under its ratio at once.
  // A program that keeps its own pointer from the event handler's counts, and has the card draw it, is
  // steered: motion is sent, the pointer the card draws two pictures later is looked at, and the rest
  // is sent with the pixels per mickey seen, until it is there (at most kSeekRounds rounds).
  // `past_edge` is for a host pointer that has gone beyond the picture's right or bottom edge: x may then
  // be the picture's width and y its height, one pixel past the edge, where a program whose range reaches
  // that far draws nothing of its pointer (left on the last row or column, its image would lie over what
  // the program shows there). A program that stops its pointer short of that is left at its own limit.
  void to_picture(int x, int y, bool past_edge = false);
  // A steered `to_picture` is under way (a further one meanwhile changes its aim); `on_settled` callbacks
  // run when it ends.
  bool seeking() const { return seek_.has_value(); }
  void on_settled(std::function<void()> cb) { settled_.push_back(std::move(cb)); }
  static constexpr int kSeekRounds = 8;

  // Where a card draws the pointer, in picture pixels (the top-left of the pointer's image, which is the
  // pointer's hot spot for an image whose hot spot is its corner); nothing while it draws none. Cards
  // that draw one register here.
  struct Point {
    int x = 0, y = 0;
  };
  using PointerSource = std::function<std::optional<Point>()>;
  void add_pointer_source(PointerSource s) { pointer_sources_.push_back(std::move(s)); }
  void button(int which, bool down);
  uint8_t buttons() const { return buttons_; }

  // Input from a host mouse (the window), in the order the host gave it. A host delivers its events in
  // batches, and a batch may hold a whole click that falls between two of the program's looks at the
  // buttons; passed on at once, the press and the release would both be over before the program looked.
  // So a button change waits until the program can have seen the one before it (read the buttons through
  // the driver, or presented three pictures since the driver took it, or a while has passed), and until a
  // steered pointer has arrived where the host pointer is; motion that comes after a waiting change waits
  // behind it. Otherwise input passes at once.
  void host_button(int which, bool down);
  void host_move(int dx, int dy);
  void host_to_picture(int x, int y, bool past_edge = false);

  // A button change, for the one rule of when the program can have seen it (the window's host input and a
  // script's click keep to it alike): it read the buttons through the driver, or kSeenPresents pictures
  // were presented, since it could first see the change; or kSeenHoldMost of its own time has passed since
  // the change was made, whatever it does.
  struct ButtonChange {
    uint64_t since = 0;  // when it was made, in the program's time
    std::optional<uint64_t> presents, reads;  // the counts from when the program could first see it
  };
  static constexpr uint64_t kSeenPresents = 3;
  static constexpr uint64_t kSeenHoldMost = ms_to_ticks(1000);
  // A change made now, which the program cannot see yet.
  ButtonChange change_made() const;
  // From now on the program can see the change.
  void change_visible(ButtonChange& c) const;
  bool change_seen(const ButtonChange& c) const;

  // For the driver's interrupt handler: the packet being presented, if any.
  std::optional<Packet> take();
  size_t pending() const { return queue_.size(); }
  // Motion queued but not yet taken (what the pointer will still do).
  Packet queued_motion() const;

 private:
  struct Seek {
    int tx = 0, ty = 0;          // target, picture pixels
    double gx = 1, gy = 1;       // pixels per mickey, as last seen
    bool past_x = false, past_y = false;  // aimed one past the right or bottom edge
    int px = 0, py = 0;          // pointer seen before the last motion sent
    int sent_dx = 0, sent_dy = 0;
    int rounds = 0;
    int presents = 0;            // pictures presented since the motion sent was all taken
    uint64_t step = 0;           // which motion sent, for its time-out
    uint64_t since = 0;          // when it was sent, in the program's time
  };
  // Host input waiting its turn (host_button and the motion after it); consecutive motion is merged.
  struct HostInput {
    enum class Kind : uint8_t { Button, Move, To } kind = Kind::Move;
    int a = 0, b = 0;   // the button and 1 for down; mickeys; a picture position
    bool past_edge = false;
  };
  // The last host button change passed on, until the program can have seen it.
  struct Unseen {
    uint64_t packet = 0;  // its packet's number among all packets queued: the program sees it once taken
    ButtonChange change;
  };
  void push(Packet p);
  void hold(HostInput in);
  void pass_host_input();
  bool host_change_seen() const;
  void seek_step(int px, int py);
  void seek_timeout(uint64_t step, uint64_t after);
  void seek_on_present();
  void seek_end();
  std::optional<Point> drawn_pointer() const;

  Machine& m_;
  bool present_ = true;
  uint8_t buttons_ = 0;
  std::deque<Packet> queue_;
  std::optional<Seek> seek_;
  uint64_t seek_steps_ = 0;
  bool watching_presents_ = false;
  std::vector<std::function<void()>> settled_;
  std::vector<PointerSource> pointer_sources_;
  uint64_t queued_packets_ = 0, taken_packets_ = 0;
  std::deque<HostInput> held_;
  std::optional<Unseen> unseen_;
  bool host_check_due_ = false;  // a look at held_ is scheduled
};

}  // namespace pc
