// The SDL2 window frontend: the picture at a whole multiple of each mode's size, host keys to set-1 scan
// codes through the keyboard controller, the host pointer to the picture (grabbed: mickeys),
// Right Ctrl+G/P/Q, and closing the window ends the run. The window lives on a thread of its own, which
// takes the host's events and draws: what showing a picture takes of the host is never the program's time.
// The program's thread hands over each picture as the card presents it (kept, to be scanned out there) and
// gives the input the window took to the devices at the machine's pumps. Only the window's thread talks to
// the display: the program's thread wakes it through an eventfd, never through SDL's event queue (whose
// wake-up writes to the display from the pushing thread), so a display that goes away is met there alone
// and ends the run as a closed window does.
#include "platform/frontend/sdl_window.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#include "platform/devices/kbc.h"
#include "platform/devices/game_port.h"
#include "platform/devices/audio_sink.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/capture.h"
#include "platform/dos/host_fd.h"
#include "platform/frontend/answer_watch.h"
#include "platform/frontend/sdl_audio.h"
#include "platform/frontend/sdl_x11.h"

namespace pc {

namespace {

// At most one picture is handed to the window's thread every kPictureEveryMs of the program's time, and what
// the machine shows goes at least every kPictureLateMs of it (a text console changes with no present). The
// window's thread draws at most one every kPictureEveryMs of the host's. The window's thread sleeps
// until the display has something for it or the program's thread wakes it, and with nothing to do looks at
// the host's events at least every kIdleWaitMs; every kPollWaitMs where it cannot wait on the display's
// connection (a driver other than X11) or a game controller has to be asked.
constexpr uint64_t kPictureEveryMs = 16;
constexpr uint64_t kPictureLateMs = 33;
constexpr int kIdleWaitMs = 100;
constexpr int kPollWaitMs = 5;

// Host events taken in one round of the window's thread, before it looks at what it was handed (a picture,
// its end): a flood of them never keeps it from its end.
constexpr int kEventsPerRound = 4096;

// The code of a run the window ends, closed (its close button, Right Ctrl+Q), failed or its display lost: as a
// terminal's hangup, since the window is where the run is shown.
constexpr int kWindowEndCode = 129;

// Set-1 make bytes of a host key (empty: not a PC key). Break bytes set bit 7 of the last byte.
std::vector<uint8_t> set1_make(SDL_Scancode s) {
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return {kLetters[s - SDL_SCANCODE_A]};
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return {uint8_t(0x02 + (s - SDL_SCANCODE_1))};
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return {uint8_t(0x3B + (s - SDL_SCANCODE_F1))};
  switch (s) {
    case SDL_SCANCODE_RETURN: return {0x1C};
    case SDL_SCANCODE_ESCAPE: return {0x01};
    case SDL_SCANCODE_BACKSPACE: return {0x0E};
    case SDL_SCANCODE_TAB: return {0x0F};
    case SDL_SCANCODE_SPACE: return {0x39};
    case SDL_SCANCODE_MINUS: return {0x0C};
    case SDL_SCANCODE_EQUALS: return {0x0D};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B};
    case SDL_SCANCODE_BACKSLASH: return {0x2B};
    case SDL_SCANCODE_SEMICOLON: return {0x27};
    case SDL_SCANCODE_APOSTROPHE: return {0x28};
    case SDL_SCANCODE_GRAVE: return {0x29};
    case SDL_SCANCODE_COMMA: return {0x33};
    case SDL_SCANCODE_PERIOD: return {0x34};
    case SDL_SCANCODE_SLASH: return {0x35};
    case SDL_SCANCODE_CAPSLOCK: return {0x3A};
    case SDL_SCANCODE_F11: return {0x57};
    case SDL_SCANCODE_F12: return {0x58};
    case SDL_SCANCODE_SCROLLLOCK: return {0x46};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {0x45};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37};
    case SDL_SCANCODE_KP_MINUS: return {0x4A};
    case SDL_SCANCODE_KP_PLUS: return {0x4E};
    case SDL_SCANCODE_KP_7: return {0x47};
    case SDL_SCANCODE_KP_8: return {0x48};
    case SDL_SCANCODE_KP_9: return {0x49};
    case SDL_SCANCODE_KP_4: return {0x4B};
    case SDL_SCANCODE_KP_5: return {0x4C};
    case SDL_SCANCODE_KP_6: return {0x4D};
    case SDL_SCANCODE_KP_1: return {0x4F};
    case SDL_SCANCODE_KP_2: return {0x50};
    case SDL_SCANCODE_KP_3: return {0x51};
    case SDL_SCANCODE_KP_0: return {0x52};
    case SDL_SCANCODE_KP_PERIOD: return {0x53};
    case SDL_SCANCODE_LCTRL: return {0x1D};
    case SDL_SCANCODE_LSHIFT: return {0x2A};
    case SDL_SCANCODE_LALT: return {0x38};
    case SDL_SCANCODE_RSHIFT: return {0x36};
    // Grey keys: E0 before make and break.
    case SDL_SCANCODE_RCTRL: return {0xE0, 0x1D};
    case SDL_SCANCODE_RALT: return {0xE0, 0x38};
    case SDL_SCANCODE_KP_ENTER: return {0xE0, 0x1C};
    case SDL_SCANCODE_KP_DIVIDE: return {0xE0, 0x35};
    case SDL_SCANCODE_INSERT: return {0xE0, 0x52};
    case SDL_SCANCODE_DELETE: return {0xE0, 0x53};
    case SDL_SCANCODE_HOME: return {0xE0, 0x47};
    case SDL_SCANCODE_END: return {0xE0, 0x4F};
    case SDL_SCANCODE_PAGEUP: return {0xE0, 0x49};
    case SDL_SCANCODE_PAGEDOWN: return {0xE0, 0x51};
    case SDL_SCANCODE_UP: return {0xE0, 0x48};
    case SDL_SCANCODE_DOWN: return {0xE0, 0x50};
    case SDL_SCANCODE_LEFT: return {0xE0, 0x4B};
    case SDL_SCANCODE_RIGHT: return {0xE0, 0x4D};
    default: return {};
  }
}

// Host input the window's thread has taken, waiting for the program's thread to give it to the devices.
struct KeyInput {
  std::vector<uint8_t> bytes;  // set-1 bytes for the keyboard controller
};
struct MoveInput {
  int dx, dy;  // grabbed: mickeys
};
struct PointInput {
  int x, y;
  bool past_edge;
};
struct ButtonInput {
  int button;
  bool down;
};
struct AxisInput {
  int axis;
  double position;  // 0..1
};
struct PadInput {
  int button;
  bool down;
};
struct EndInput {
  int code;
  std::string why;  // the run's line
};
struct NoteInput {
  std::string text;  // a line for the run's log
};
using Input =
    std::variant<KeyInput, MoveInput, PointInput, ButtonInput, AxisInput, PadInput, EndInput, NoteInput>;

// Motion the program has not taken yet is one motion, as a mouse's own counters are: a move behind a move
// adds its mickeys, a place behind a place takes its place. So however fast the host moves its pointer,
// what waits for the program is bounded, while a key or button between two motions keeps its turn (a click
// lands where the pointer was). True when `next` was merged into `last`.
bool merge_motion(Input& last, const Input& next) {
  if (auto* move = std::get_if<MoveInput>(&last)) {
    const auto* more = std::get_if<MoveInput>(&next);
    if (!more) return false;
    const auto sum = [](int a, int b) { return int(std::clamp<int64_t>(int64_t(a) + b, INT_MIN, INT_MAX)); };
    move->dx = sum(move->dx, more->dx);
    move->dy = sum(move->dy, more->dy);
    return true;
  }
  if (auto* place = std::get_if<PointInput>(&last)) {
    const auto* later = std::get_if<PointInput>(&next);
    if (!later) return false;
    *place = *later;
    return true;
  }
  return false;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// SDL's video is the process's: a window's thread starts it and ends it, and no other window's thread may
// run beside it (SDL's subsystems count their users in plain globals). A thread the run's end gave up (see
// SdlWindow::did_not_answer), or one parked for good on its display gone, keeps SDL's video: it may come
// back out of Xlib into SDL at any moment, so the process opens no other window (a test's next run).
class WindowThreads {
 public:
  static WindowThreads& process() {
    static WindowThreads threads;
    return threads;
  }
  // Waits until no window's thread runs SDL's video, at most AnswerWatch::kMost, and counts the caller's in;
  // false when one still does.
  bool enter() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, AnswerWatch::kMost, [&] { return running_ == 0 || held_; }) || held_) return false;
    ++running_;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_all();
  }
  // The window's thread was given up, or parked: SDL's video is its for the rest of the process.
  void hold() {
    {
      std::lock_guard lock(mu_);
      held_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  bool held_ = false;
};

class SdlWindow {
 public:
  explicit SdlWindow(Machine& m)
      : m_(m),
        dir_(m.config().get("capture.dir")),
        console_(std::in_place, m),
        wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_fd_.valid())
      throw std::runtime_error(std::string("cannot open a window: eventfd: ") + std::strerror(errno));
    if (dir_.empty()) dir_ = "pc-out";
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    inbox_.reserve(16);  // room for a lost display's end, which its fault handler cannot allocate
    // SIGINT and SIGTERM stay the virtual PC's (they end the run with the shell's codes), not a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (auto s = Config::parse_size(m.config().get("scale")); s && *s > 0) scale_ = int(std::min<int64_t>(*s, 8));
  }

  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;
  // Only once its thread has ended, or never started: see WindowFrontend, which ends it on every path.
  ~SdlWindow() = default;

  // Starts the window's thread and opens the window; throws std::runtime_error when it cannot be opened.
  // Whatever way this returns or throws, close() ends the thread, or leaves it behind (forsaken()).
  void open() {
    const auto [w, h] = m_.display().current_size();
    const bool stick = m_.game_port().connected();
    // The window's thread opens it and reports; SDL's subsystems are started one thread at a time, so it
    // waits for the sound to be opened here before it takes any event.
    if (!WindowThreads::process().enter())
      throw std::runtime_error(
          "cannot open a window: an earlier window of this process did not end (its display stopped answering)");
    ui_ = std::thread([this, w = w ? w : 640, h = h ? h : 400, stick] { ui_main(w, h, stick); });
    if (const std::string why = wait_for_the_opening(); !why.empty()) {
      ui_.join();  // it has given SDL back
      throw std::runtime_error(why);
    }
    m_.capture().set_retain(false);
    m_.capture().set_sink([this](const std::string& name, const Frame& fr) { save(name, fr); });
    // A window that went while it opened plays nothing (its thread stands inside SDL's video start, which
    // the sound's start would meet): the run ends at the program's first entry point.
    bool gone = forsaken_;
    {
      std::lock_guard lock(mu_);
      gone = gone || lost_;
    }
    if (!gone) audio_ = open_sdl_audio(m_);
    {
      std::lock_guard lock(mu_);
      started_ = true;
    }
    ui_cv_.notify_all();
    m_.set_pump([this] { pump(); });
    m_.display().on_present([this](uint64_t) { picture_shown(); });
    send_picture();
  }

  // Closes the window, or leaves it behind where its thread no longer answers (see forsaken()). Once is enough,
  // more changes nothing; so does a window whose thread never started or was joined at a failed opening.
  void close() {
    m_.set_pump(nullptr);
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_ui();
    let_ui_go();
    if (forsaken_ && audio_) {
      // SDL is the thread's left behind: its sound is left open, fed no more, for the moments before the
      // process ends.
      m_.audio().set_live(nullptr);
      static_cast<void>(audio_.release());
    }
    audio_.reset();
  }

  // The window's thread was left where it stands (in Xlib, on a display gone or not answering): it may still
  // come back to this object, which must then outlive it. The process ends soon after
  // (end_past_a_lost_display).
  bool forsaken() const { return forsaken_; }

  // The run's pictures as it ends: last.png (the capture's, whatever the window does) and window.png, what the
  // window shows, read back there and written here, so a window given up writes none after it was.
  void finish() {
    if (m_.capture().keeps_frames()) m_.capture().write_last();
    if (!forsaken_) final_picture();
    if (!forsaken_ && m_.capture().keeps_frames()) {
      std::unique_lock lock(mu_);
      const uint64_t asked = ++shots_asked_;
      lock.unlock();
      wake_ui();
      lock.lock();
      // A window whose display is gone draws nothing more, and one that does not answer is not waited for.
      const bool answered = wait_for_the_window(shot_cv_, lock, [&] { return shots_done_ >= asked || lost_; });
      std::optional<Frame> shot = std::exchange(shot_, std::nullopt);
      std::string error = std::exchange(shot_error_, {});
      lock.unlock();
      if (!answered) {
        did_not_answer();
      } else if (!shot && error.empty()) {
        m_.log().warn(m_.clock().now(), "window.png could not be written: the window's display was lost");
      } else if (shot) {
        window_png_ = save("window.png", *shot);
      } else {
        m_.log().warn(m_.clock().now(), error);
      }
    }
    console_->finish();
  }

  // For tests that drive the window through the display server, read on any thread.
  WindowArea area() const {
    std::lock_guard lock(mu_);
    return area_;
  }
  uint64_t display_wakes() const { return display_wakes_.load(std::memory_order_relaxed); }
  std::optional<std::array<int, 2>> told_at() const {
    std::lock_guard lock(mu_);
    return told_at_;
  }
  uint64_t taken(uint32_t type) const {
    std::lock_guard lock(mu_);
    const auto it = taken_.find(type);
    return it == taken_.end() ? 0 : it->second;
  }

 private:
  // ---- The program's thread ------------------------------------------------------------------------

  bool save(const std::string& name, const Frame& f) {
    try {
      write_capture(dir_, name, f);
      return true;
    } catch (const std::runtime_error& e) {
      m_.log().warn(m_.clock().now(), e.what());
      return false;
    }
  }

  // A picture the card presented is handed to the window's thread, at most one every kPictureEveryMs;
  // one presented sooner goes at the next pump after that.
  void picture_shown() {
    picture_due_ = true;
    if (m_.clock().now() - last_sent_ >= ms_to_ticks(kPictureEveryMs)) send_picture();
  }

  // What the machine shows now, taken for the window's thread to scan out and draw.
  void send_picture() {
    std::function<Frame()> picture = m_.display().current_later();
    last_sent_ = m_.clock().now();
    picture_due_ = false;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      picture_ = std::move(picture);
      wake = !std::exchange(picture_new_, true);
    }
    if (wake) wake_ui();
  }

  // Runs on the program's thread at entry points: the host input the window has taken becomes device input
  // at the current time (the mouse's at the pace the program can see its button changes: a click within
  // one batch is still a click); the text console, and a picture not yet handed over, go to the window.
  void pump() {
    if (input_waiting_.load(std::memory_order_acquire)) take_input();
    const uint64_t since = m_.clock().now() - last_sent_;
    if ((picture_due_ && since >= ms_to_ticks(kPictureEveryMs)) || since >= ms_to_ticks(kPictureLateMs))
      send_picture();
  }

  void take_input() {
    std::vector<Input> inputs;
    {
      std::lock_guard lock(mu_);
      inputs.swap(inbox_);
      input_waiting_.store(false, std::memory_order_relaxed);
    }
    for (const Input& in : inputs)
      std::visit(Overloaded{
                     [&](const KeyInput& k) { m_.kbc().feed(k.bytes); },
                     [&](const MoveInput& mv) { m_.mouse_hw().host_move(mv.dx, mv.dy); },
                     [&](const PointInput& p) { m_.mouse_hw().host_to_picture(p.x, p.y, p.past_edge); },
                     [&](const ButtonInput& b) { m_.mouse_hw().host_button(b.button, b.down); },
                     [&](const AxisInput& a) { m_.game_port().set_axis(a.axis, a.position); },
                     [&](const PadInput& b) { m_.game_port().button(b.button, b.down); },
                     [&](const EndInput& end) { m_.host_end(end.code, end.why); },
                     [&](const NoteInput& n) { m_.log().warn(m_.clock().now(), n.text); },
                 },
                 in);
  }

  // Any thread: the window's thread looks at what it was handed. SDL is not called: its wake-up of a thread
  // waiting for events writes to the display from the calling thread.
  void wake_ui() {
    const uint64_t one = 1;
    // Only a counter at its end fails, and that one wakes the thread already.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
  }

  // What the window shows as the run ends: while the card shows a picture, the one it presented last (a start
  // address written since shows at the next retrace's present, which never came), as last.png has it; else
  // what the machine shows (the text console once a program has left its mode). Only kept frames keep the
  // last present's picture.
  void final_picture() {
    const DisplaySource* card = m_.display().source();
    std::optional<Frame> presented =
        card && card->active() && m_.capture().keeps_frames() ? m_.capture().last_picture() : std::nullopt;
    if (!presented) {
      send_picture();
      return;
    }
    {
      std::lock_guard lock(mu_);
      picture_ = [f = std::move(*presented)] { return f; };
      picture_new_ = true;
    }
    wake_ui();
  }

  // The rule of the end's waits for the window's thread (AnswerWatch), one for the whole end: kMost in all.
  // A thread that has not yet run its first line (where it tells its id) is runnable: it answers.
  bool window_answers() {
    const pid_t tid = ui_tid_.load();
    if (tid == 0) return true;
    if (!watch_) watch_.emplace(AnswerWatch::of_thread(tid, display_));
    return watch_->answering();
  }

  // Waits on `cv` until `done`, or until the watch gives the window's thread up: false then. The display is
  // asked without the lock, which the window's thread takes as it goes on.
  template <class Done>
  bool wait_for_the_window(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done) {
    while (!cv.wait_for(lock, std::chrono::milliseconds(50), done)) {
      lock.unlock();
      const bool answering = window_answers();
      lock.lock();
      if (!answering && !done()) return false;
    }
    return true;
  }

  // Waits for the window's thread to open the window: the reason when it could not (the run cannot start).
  // A display lost while the window opened, or a window that failed there, is no reason: the run starts and
  // ends at its first entry point with that end, unless another came first. An opening is waited for as long
  // as it takes until the run's end is asked (a signal) or due (the limit, in the host's time in either pace:
  // the program's clock does not move before the window is open), and from then on as the end waits for the
  // window (AnswerWatch): one given up starts the run without it, which goes on to its end.
  std::string wait_for_the_opening() {
    std::unique_lock lock(mu_);
    bool end_due = false;
    const auto opened = [&] { return opened_ || lost_; };
    while (!ui_cv_.wait_for(lock, std::chrono::milliseconds(50), opened)) {
      end_due = end_due || quit_asked() || m_.limit_passed_in_host_time();
      if (!end_due) continue;
      lock.unlock();
      const bool answering = window_answers();
      lock.lock();
      if (answering || opened()) continue;
      lock.unlock();
      did_not_answer();
      return {};
    }
    return lost_ ? std::string() : open_error_;
  }

  // The window's thread was given up (its display stopped: a server stopped, a remote link stalled): the run
  // ends without it, as at a lost display, its thread left where it stands.
  void did_not_answer() {
    if (std::exchange(forsaken_, true)) return;
    WindowThreads::process().hold();
    const bool shot = m_.capture().keeps_frames() && !window_png_;
    const std::string what =
        std::string("the window did not answer") + (shot ? ": window.png was not written" : "");
    m_.log().warn(m_.clock().now(), what);
    std::fprintf(stderr, "[virtual PC] %s\n", what.c_str());
    ui_.detach();
    end_past_a_lost_display();
  }

  // Waits for the window's thread to end, or to be parked for good in the display's error handler, where
  // it is left (it touches nothing of the window once it says it is parked), or until the watch gives it up
  // (see did_not_answer).
  void let_ui_go() {
    if (forsaken_ || !ui_.joinable()) return;
    bool lost = false;
    {
      std::unique_lock lock(mu_);
      if (!wait_for_the_window(ui_cv_, lock, [&] { return ui_done_ || lost_; })) {
        lock.unlock();
        did_not_answer();
        return;
      }
      lost = !ui_done_;
    }
    if (!lost) {
      ui_.join();
      return;
    }
    while (!parked_.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    forsaken_ = true;
    ui_.detach();
    end_past_a_lost_display();
  }

  // Xlib keeps the display locked for the thread in its error handler, and the GL library's exit code, run
  // by exit() after main returns, would wait for that lock for good: exit() ends the process at once with
  // its status and its standard streams flushed, running none of the exit code registered before (the
  // libraries' among it). The run's captures are finished by then, at the machine's end.
  static void end_past_a_lost_display() {
    static std::once_flag once;
    std::call_once(once, [] {
      ::on_exit(
          [](int status, void*) {
            std::fflush(nullptr);
            ::_exit(status);
          },
          nullptr);
    });
  }

  // ---- The window's thread -------------------------------------------------------------------------

  void ui_main(int w, int h, bool stick) {
    t_window = this;
    ui_tid_.store(pid_t(::syscall(SYS_gettid)));
    // The quit signals are the program's thread's: they end the waits there. A write to a display that has
    // gone is an error Xlib meets and tells (display_lost), not a SIGPIPE that ends the process unsaid.
    block_quit_signals();
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::string why = ui_open(w, h);
    bool started = false;
    {
      std::unique_lock lock(mu_);
      open_error_ = why;
      opened_ = true;
      ui_cv_.notify_all();
      if (why.empty()) {
        ui_cv_.wait(lock, [&] { return started_ || stop_; });
        started = started_;
      }
    }
    if (started) {
      // With a stick configured, the first game controller plays it.
      if (stick && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
        controllers_ = true;
        open_controller();
      }
      ui_loop();
    }
    if (why.empty()) {
      if (pad_) SDL_GameControllerClose(pad_);
      if (controllers_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
      if (texture_) SDL_DestroyTexture(texture_);
      SDL_DestroyRenderer(renderer_);
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    give_back_x11_io_errors();
    WindowThreads::process().leave();
    {
      std::lock_guard lock(mu_);
      ui_done_ = true;
    }
    ui_cv_.notify_all();
  }

  // ---- A lost display (the window's thread) ----------------------------------------------------------

  // Xlib's I/O error on this thread, or the GL library's fault on a connection gone while the renderer is
  // made (X11FaultGuard): a window's thread never comes back.
  static void io_error_here() {
    if (SdlWindow* w = t_window) w->display_lost(std::move(w->lost_end_));
  }

  // An X protocol error on this thread (the window destroyed by another client, say): what SDL would draw or
  // ask next of the window is past use, so the run ends as at a lost display, told with the error.
  static bool x_error_here(const char* what) {
    SdlWindow* w = t_window;
    if (!w) return false;
    w->display_lost(Input(std::in_place_type<EndInput>, kWindowEndCode,
                          std::string("the window failed (X error: ") + what + ")"));
  }

  // Xlib ends the process when its handler returns, and the display's state is past use: the program's
  // thread is told (its next pump ends the run; a finish waiting for window.png goes on without it) and this
  // thread waits here for good. Nothing of the window is touched once it says it is parked: the window may
  // be destroyed at once, the thread left behind. From a fault's handler too: the end was made beforehand
  // and the input's room kept, so nothing is allocated here.
  [[noreturn]] void display_lost(Input end) {
    {
      std::lock_guard lock(mu_);
      lost_ = true;
      inbox_.push_back(std::move(end));
      input_waiting_.store(true, std::memory_order_release);
    }
    ui_cv_.notify_all();
    shot_cv_.notify_all();
    WindowThreads::process().hold();
    parked_.store(true, std::memory_order_release);
    for (;;) ::pause();
  }

  // Opens the window for a picture of w x h; the reason when it cannot.
  std::string ui_open(int w, int h) {
    // The display's errors are ours from the moment SDL opens it (Xlib's own handlers end the process from
    // whichever thread meets them): a display lost while the window is made ends the run as it does later.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool maybe_x11 = !(asked && *asked) || std::string_view(asked) == "x11";
    // With no Wayland display, X11 is the only display there is: SDL is not let try the others, which would
    // only say why they cannot either.
    if (!(asked && *asked) && !(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (maybe_x11) {
      take_x11_io_errors(&io_error_here);
      take_x11_errors(&x_error_here);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      const char* display = std::getenv("DISPLAY");
      return std::string("cannot open a window: ") + SDL_GetError() +
             (display && *display ? std::string(" (DISPLAY=") + display + ")" : std::string());
    }
    // A video driver that shows nothing is no window, unless asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "x11") {
      take_x11_io_errors(&io_error_here);
      take_x11_errors(&x_error_here);
    } else if (maybe_x11) {
      give_back_x11_io_errors();
    }
    if (driver && (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy") && !(asked && *asked)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return "cannot open a window: no display (SDL chose its '" + std::string(driver) + "' driver)";
    }
    const int scale = window_scale(w, h);
    window_ = SDL_CreateWindow("virtual PC", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w * scale, h * scale,
                               SDL_WINDOW_RESIZABLE);
    if (!window_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return std::string("cannot open a window: ") + SDL_GetError();
    }
    // The pointer's motion is asked of the display a motion at a time, and its buttons told at their place,
    // from the display's own events SDL passes on: from the moment the window is there, or a flood of
    // motion while the window opens waits in Xlib's queue, every motion of it, for the first round to take.
    pointer_.take(window_);
    if (pointer_.on()) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    {
      const X11FaultGuard guard(window_, &io_error_here);
      renderer_ = SDL_CreateRenderer(window_, -1, 0);
      if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer_) {
      std::string why = std::string("cannot draw in the window: ") + SDL_GetError();
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return why;
    }
    // Whole-pixel scaling, the picture centred with black bars when the window is not a multiple of it;
    // with a logical size SDL also gives mouse positions in picture pixels.
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    SDL_RenderSetLogicalSize(renderer_, w, h);
    // On X11 the thread sleeps on the display's connection (and the program's wake-ups) between events.
    display_fd_ = x11_connection_fd(window_);
    if (display_fd_ >= 0) {
      take_x11_io_errors(&io_error_here);
      take_x11_errors(&x_error_here);
      // SDL may have made the window anew for its renderer.
      pointer_.take(window_);
    }
    pic_w_ = w;
    pic_h_ = h;
    note_area();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return {};
  }

  // Takes the host's events and draws each picture handed over, at most one every kPictureEveryMs, until
  // the window closes.
  void ui_loop() {
    const int idle_ms = display_fd_ < 0 || controllers_ ? kPollWaitMs : kIdleWaitMs;
    uint64_t drawn_ms = 0;
    for (;;) {
      // What the display has sent, read in once a round (SDL_PollEvent reads the display again at each
      // event, which a flood never lets end), and at most kEventsPerRound of it taken. One at a time: the
      // hot key's grab, and its letting go, drop the motion SDL still holds, which must not be taken then.
      SDL_Event e;
      SDL_PumpEvents();
      for (int n = 0; n < kEventsPerRound && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
           ++n)
        ui_event(e);
      if (look_due_) look();
      std::function<Frame()> picture;
      bool shot = false;
      int wait_ms = idle_ms;
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
        shot = shots_asked_ > shots_done_;
        if (picture_new_) {
          const uint64_t since = SDL_GetTicks64() - drawn_ms;
          if (shot || since >= kPictureEveryMs) {
            picture = std::move(picture_);
            picture_new_ = false;
          } else {
            wait_ms = std::min(wait_ms, int(kPictureEveryMs - since));
          }
        }
      }
      if (!picture && !shot) {
        ui_wait(wait_ms);
        continue;
      }
      if (picture) {
        show(picture());
        drawn_ms = SDL_GetTicks64();
      }
      if (shot) {
        Frame f;
        std::string error = read_back(f);
        {
          std::lock_guard lock(mu_);
          ++shots_done_;
          if (error.empty()) shot_ = std::move(f);
          shot_error_ = std::move(error);
        }
        shot_cv_.notify_all();
      }
    }
  }

  // Sleeps until the display sends something, the program's thread wakes the window, or `ms` pass. SDL's
  // polling reads the display once a round, and what a round's events asked of it (a pointer's place, a
  // picture drawn again) may have read more into Xlib's queue, where the connection no longer shows them.
  void ui_wait(int ms) {
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {display_fd_, POLLIN, 0}};
    if (::poll(fds, display_fd_ < 0 ? 1 : 2, ms) <= 0) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_.get(), &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) display_wakes_.fetch_add(1, std::memory_order_relaxed);
  }

  // Hands input to the program's thread; `type` is the SDL event it came from, counted for the tests.
  void post(uint32_t type, std::optional<Input> in) {
    {
      std::lock_guard lock(mu_);
      if (in && (inbox_.empty() || !merge_motion(inbox_.back(), *in))) inbox_.push_back(std::move(*in));
      ++taken_[type];
    }
    if (in) input_waiting_.store(true, std::memory_order_release);
  }

  void ui_event(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        post(e.type, EndInput{kWindowEndCode, "the window was closed (its close button)"});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (e.key.repeat) break;  // the PC keyboard makes its own repeats
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Scancode s = e.key.keysym.scancode;
        if (s == SDL_SCANCODE_RCTRL) rctrl_ = down;
        if (rctrl_ && s != SDL_SCANCODE_RCTRL && (s == SDL_SCANCODE_G || s == SDL_SCANCODE_P || s == SDL_SCANCODE_Q)) {
          if (down) hotkey(s);
          break;
        }
        std::vector<uint8_t> bytes = set1_make(s);
        if (bytes.empty()) break;
        if (!down) bytes.back() |= 0x80;
        post(e.type, KeyInput{std::move(bytes)});
        break;
      }
      case SDL_SYSWMEVENT:
        if (!grabbed_ && e.syswm.msg) {
          const X11Pointer::News news = pointer_.news(*e.syswm.msg);
          look_due_ = look_due_ || news.moved;
          // SDL's button tells no place: the click lands where the host pointer was pressed, not where
          // the last look found it.
          if (news.button_at) point_at_window(*news.button_at);
        }
        break;
      case SDL_MOUSEMOTION:
        // Grabbed, the host mouse is the PC's mouse (mickeys); otherwise the pointer goes where the host
        // pointer is over the picture (SDL gives the position in picture pixels through the logical size;
        // see point_at for the bars). On X11 this is the first motion since the last look (look()).
        if (grabbed_) {
          post(e.type, e.motion.xrel || e.motion.yrel ? std::optional<Input>(MoveInput{e.motion.xrel, e.motion.yrel})
                                                      : std::nullopt);
        } else {
          post(e.type, point_at(e.motion.x, e.motion.y));
        }
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_LEAVE: post(e.type, grabbed_ ? std::nullopt : left_window()); break;
          case SDL_WINDOWEVENT_MOVED: note_area(); post(e.type, std::nullopt); break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            note_area();
            draw();
            SDL_RenderPresent(renderer_);
            post(e.type, std::nullopt);
            break;
          default: post(e.type, std::nullopt); break;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const int b = e.button.button == SDL_BUTTON_LEFT    ? MouseHw::kLeft
                      : e.button.button == SDL_BUTTON_RIGHT ? MouseHw::kRight
                      : e.button.button == SDL_BUTTON_MIDDLE ? MouseHw::kMiddle
                                                              : -1;
        post(e.type, b >= 0 ? std::optional<Input>(ButtonInput{b, e.type == SDL_MOUSEBUTTONDOWN}) : std::nullopt);
        break;
      }
      case SDL_CONTROLLERDEVICEADDED:
        if (controllers_ && !pad_) open_controller();
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (pad_ && e.cdevice.which == SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad_))) {
          SDL_GameControllerClose(pad_);
          pad_ = nullptr;
        }
        break;
      case SDL_CONTROLLERAXISMOTION: {
        // Left stick: stick A; right stick: stick B. Position 0..1 from the signed 16-bit value.
        int axis = -1;
        switch (e.caxis.axis) {
          case SDL_CONTROLLER_AXIS_LEFTX: axis = 0; break;
          case SDL_CONTROLLER_AXIS_LEFTY: axis = 1; break;
          case SDL_CONTROLLER_AXIS_RIGHTX: axis = 2; break;
          case SDL_CONTROLLER_AXIS_RIGHTY: axis = 3; break;
          default: break;
        }
        if (axis >= 0) post(e.type, AxisInput{axis, (double(e.caxis.value) + 32768.0) / 65535.0});
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        const int b = e.cbutton.button == SDL_CONTROLLER_BUTTON_A   ? 0
                      : e.cbutton.button == SDL_CONTROLLER_BUTTON_B ? 1
                      : e.cbutton.button == SDL_CONTROLLER_BUTTON_X ? 2
                      : e.cbutton.button == SDL_CONTROLLER_BUTTON_Y ? 3
                                                                    : -1;
        if (b >= 0) post(e.type, PadInput{b, e.type == SDL_CONTROLLERBUTTONDOWN});
        break;
      }
      default: break;
    }
  }

  void hotkey(SDL_Scancode s) {
    switch (s) {
      case SDL_SCANCODE_G:
        // A look still due is the pointer's place before the grab: taken now, not after, when the place
        // would hold motion the grab also sends as mickeys.
        if (!grabbed_ && look_due_) look();
        grabbed_ = !grabbed_;
        if (grabbed_) pointer_.raw_motion(true);
        SDL_SetRelativeMouseMode(grabbed_ ? SDL_TRUE : SDL_FALSE);
        if (!grabbed_) {
          pointer_.raw_motion(false);
          look_due_ = pointer_.on();
        }
        break;
      case SDL_SCANCODE_P:
        if (std::string error = snapshot("window-" + std::to_string(++snapshots_) + ".png"); !error.empty())
          post(SDL_KEYDOWN, NoteInput{std::move(error)});
        break;
      case SDL_SCANCODE_Q:
        post(SDL_KEYDOWN, EndInput{kWindowEndCode, "the window was closed (Right Ctrl+Q)"});
        break;
      default: break;
    }
  }

  // The factor a picture of w x h is shown at: `scale` when given, else the largest whole factor whose
  // window fits the desktop's usable area (at least 1).
  int window_scale(int w, int h) const {
    if (scale_ > 0) return scale_;
    SDL_Rect area{};
    int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &area) != 0 || area.w <= 0 || area.h <= 0) return 1;
    return std::clamp(std::min(area.w / w, area.h / h), 1, 8);
  }

  // A new mode: the window takes the picture's size at the factor that fits, and the logical size follows.
  void follow_mode(int w, int h) {
    pic_w_ = w;
    pic_h_ = h;
    SDL_RenderSetLogicalSize(renderer_, w, h);
    if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) return;
    const int scale = window_scale(w, h);
    SDL_SetWindowSize(window_, w * scale, h * scale);
    // A window that grew past the desktop's edge moves back onto it, so the whole picture is in sight.
    SDL_Rect area{};
    int x = 0, y = 0;
    if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &area) != 0) return;
    SDL_GetWindowPosition(window_, &x, &y);
    const int nx = std::max(area.x, std::min(x, area.x + area.w - w * scale));
    const int ny = std::max(area.y, std::min(y, area.y + area.h - h * scale));
    if (nx != x || ny != y) SDL_SetWindowPosition(window_, nx, ny);
    note_area();
  }

  void note_area() {
    WindowArea a;
    SDL_GetWindowPosition(window_, &a.x, &a.y);
    SDL_GetWindowSize(window_, &a.w, &a.h);
    std::lock_guard lock(mu_);
    area_ = a;
  }

  // A picture scanned out: drawn and shown unless the window shows it already (a text console that has not
  // changed costs nothing to show again; the window opened black, as shows an empty picture).
  void show(Frame f) {
    if (f.width == shown_.width && f.height == shown_.height && f.rgb == shown_.rgb) return;
    shown_ = std::move(f);
    draw();
    SDL_RenderPresent(renderer_);
  }

  void draw() {
    const Frame& f = shown_;
    if (f.width == 0) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      return;
    }
    if (!texture_ || f.width != tex_w_ || f.height != tex_h_) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
      tex_w_ = f.width;
      tex_h_ = f.height;
    }
    if (f.width != pic_w_ || f.height != pic_h_) follow_mode(f.width, f.height);
    SDL_UpdateTexture(texture_, nullptr, f.rgb.data(), f.width * 3);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  }

  // What the window shows, read back from the renderer into `f`; what went wrong, if anything.
  std::string read_back(Frame& f) {
    draw();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    f.width = w;
    f.height = h;
    f.rgb.resize(size_t(w) * size_t(h) * 3);
    std::string error;
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, f.rgb.data(), w * 3) != 0)
      error = std::string("cannot read the window back: ") + SDL_GetError();
    SDL_RenderPresent(renderer_);
    return error;
  }

  // What the window shows, written as `name` (Right Ctrl+P); what went wrong, if anything.
  std::string snapshot(const std::string& name) {
    Frame f;
    std::string error = read_back(f);
    if (!error.empty()) return error;
    try {
      write_capture(dir_, name, f);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  }

  // The host pointer at (x, y) of the picture (SDL's logical size): the PC's pointer goes there, clamped to
  // the picture's left and top edges; beyond the right or bottom edge (in the bars) it goes one past that
  // edge, so that the image of a pointer the host has taken away does not stay over the last row or column.
  std::optional<Input> point_at(int x, int y) {
    if (pic_w_ <= 0 || pic_h_ <= 0) return std::nullopt;
    x = std::clamp(x, 0, pic_w_);
    y = std::clamp(y, 0, pic_h_);
    last_x_ = std::min(x, pic_w_ - 1);
    last_y_ = std::min(y, pic_h_ - 1);
    {
      std::lock_guard lock(mu_);
      told_at_ = {x, y};
    }
    return PointInput{x, y, x == pic_w_ || y == pic_h_};
  }

  // The host pointer at a place in the window's own pixels, turned into the picture's as SDL turns its
  // motion's, told to the program where it is not the place last told.
  void point_at_window(X11Pointer::Place p) {
    float x = 0, y = 0;
    SDL_RenderWindowToLogical(renderer_, p[0], p[1], &x, &y);
    const std::array<int, 2> at{std::clamp(int(x), 0, pic_w_), std::clamp(int(y), 0, pic_h_)};
    {
      std::lock_guard lock(mu_);
      if (told_at_ == at) return;
    }
    post(SDL_SYSWMEVENT, point_at(at[0], at[1]));
  }

  // The display told of motion since the last look: the pointer goes where the host pointer is now, and the
  // display tells of the next motion. One found off the window has left it, which the display tells on its
  // own (SDL_WINDOWEVENT_LEAVE).
  void look() {
    look_due_ = false;
    const std::optional<X11Pointer::Place> p = pointer_.look();
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (p && (*p)[0] >= 0 && (*p)[1] >= 0 && (*p)[0] < w && (*p)[1] < h) point_at_window(*p);
  }

  // The host pointer has left the window. SDL's last motion was clamped to the window's own last row or
  // column; leaving through the right or bottom side takes the PC's pointer past that edge of the picture.
  std::optional<Input> left_window() {
    int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window_, &wx, &wy);
    SDL_GetWindowSize(window_, &ww, &wh);
    const bool right = gx >= wx + ww, below = gy >= wy + wh;
    if (!right && !below) return std::nullopt;
    return point_at(right ? pic_w_ : last_x_, below ? pic_h_ : last_y_);
  }

  void open_controller() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_IsGameController(i) && (pad_ = SDL_GameControllerOpen(i)) != nullptr) {
        const char* name = SDL_GameControllerName(pad_);
        post(SDL_CONTROLLERDEVICEADDED, NoteInput{std::string("game controller: ") + (name ? name : "unnamed")});
        return;
      }
    }
  }

  // The program's thread.
  Machine& m_;
  std::string dir_;      // the capture folder (read by both threads, written by neither)
  std::optional<ConsoleFile> console_;  // console.txt, as every frontend writes it
  int scale_ = 0;        // the `scale` option; 0: the largest that fits
  bool picture_due_ = false;   // presented since the last picture was handed over
  uint64_t last_sent_ = 0;     // when it was, on the machine's clock
  std::unique_ptr<SdlAudio> audio_;  // the mix, while the window is open
  bool forsaken_ = false;  // the window's thread is left behind: see forsaken()
  bool window_png_ = false;  // window.png was written
  std::string display_;      // DISPLAY, whose server the watch asks
  std::optional<AnswerWatch> watch_;

  // Between the threads, under mu_ (the eventfd and the atomics without it).
  HostFd wake_fd_;  // the program's thread wakes the window's thread
  mutable std::mutex mu_;
  std::condition_variable ui_cv_, shot_cv_;
  bool opened_ = false;     // the window's thread has tried to open the window: open_error_ says how it went
  std::string open_error_;
  bool started_ = false;    // the sound is open: the window's thread may take events
  bool stop_ = false;
  bool ui_done_ = false;    // the window's thread has closed the window and ends
  bool lost_ = false;       // the display is gone: the window's thread parks for good
  std::atomic<bool> parked_{false};  // ... and touches nothing of the window any more
  std::function<Frame()> picture_;     // the latest picture handed over, not yet drawn
  bool picture_new_ = false;
  std::vector<Input> inbox_;
  Input lost_end_{std::in_place_type<EndInput>, kWindowEndCode, "the window's display was lost"};
  std::atomic<bool> input_waiting_{false};
  std::optional<Frame> shot_;  // window.png's picture, read back
  std::string shot_error_;
  uint64_t shots_asked_ = 0, shots_done_ = 0;
  std::map<uint32_t, uint64_t> taken_;  // host events taken, by SDL event type
  std::optional<std::array<int, 2>> told_at_;  // the picture's place the pointer was last told to go to
  std::atomic<uint64_t> display_wakes_{0};  // the window's thread's sleeps that the display's connection ended
  std::atomic<pid_t> ui_tid_{0};    // the window's thread, as the host knows it (AnswerWatch)
  WindowArea area_;  // where the window is on the desktop

  // The window's thread.
  std::thread ui_;
  static thread_local SdlWindow* t_window;                  // the window whose thread this is
  int display_fd_ = -1;  // the X connection, on X11
  bool controllers_ = false;
  SDL_GameController* pad_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0;
  int pic_w_ = 0, pic_h_ = 0;    // the picture size the window and logical size were set for
  int last_x_ = 0, last_y_ = 0;  // the host pointer's last place on the picture
  X11Pointer pointer_;           // on X11: its motion a look at a time
  bool look_due_ = false;        // the display told of motion since the last look
  bool rctrl_ = false;
  bool grabbed_ = false;
  Frame shown_;  // what the window shows
  int snapshots_ = 0;
};

thread_local SdlWindow* SdlWindow::t_window = nullptr;

// The frontend the run holds, the window's one owner: whether its opening fails or throws, or the run ends,
// the window's thread is ended with it, or left behind with the window, which is then not destroyed: that
// thread may still come back to it out of Xlib, in the moments before the process ends
// (end_past_a_lost_display). So no path destroys the thread's handle while it runs.
class WindowFrontend final : public Frontend {
 public:
  explicit WindowFrontend(Machine& m) : window_(std::make_unique<SdlWindow>(m)) {
    try {
      window_->open();
    } catch (...) {
      end();
      throw;
    }
  }
  ~WindowFrontend() override { end(); }
  WindowFrontend(const WindowFrontend&) = delete;
  WindowFrontend& operator=(const WindowFrontend&) = delete;
  void finish(const RunResult&) override { window_->finish(); }
  const SdlWindow& window() const { return *window_; }

 private:
  void end() {
    window_->close();
    if (window_->forsaken()) static_cast<void>(window_.release());
  }

  std::unique_ptr<SdlWindow> window_;
};

}  // namespace

std::unique_ptr<Frontend> make_window_frontend(Machine& m) { return std::make_unique<WindowFrontend>(m); }

WindowArea window_area(const Frontend& window) {
  const auto* w = dynamic_cast<const WindowFrontend*>(&window);
  return w ? w->window().area() : WindowArea{};
}

uint64_t window_events_taken(const Frontend& window, uint32_t sdl_event_type) {
  const auto* w = dynamic_cast<const WindowFrontend*>(&window);
  return w ? w->window().taken(sdl_event_type) : 0;
}

std::optional<std::array<int, 2>> window_pointer_told(const Frontend& window) {
  const auto* w = dynamic_cast<const WindowFrontend*>(&window);
  return w ? w->window().told_at() : std::nullopt;
}

uint64_t window_display_wakes(const Frontend& window) {
  const auto* w = dynamic_cast<const WindowFrontend*>(&window);
  return w ? w->window().display_wakes() : 0;
}

}  // namespace pc
