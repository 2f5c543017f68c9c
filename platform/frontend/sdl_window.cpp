// The SDL2 window frontend: the picture at a whole multiple of each mode's size, host keys to set-1 scan
// codes through the keyboard controller, the host pointer to the picture (grabbed: mickeys),
// Right Ctrl+G/P/Q, and closing the window ends the run.
#include "platform/frontend/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "platform/devices/game_port.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/capture.h"
#include "platform/frontend/sdl_audio.h"

namespace pc {

namespace {

constexpr uint64_t kRenderEveryMs = 16;
constexpr uint64_t kRenderLateMs = 33;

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

class SdlWindow : public Frontend {
 public:
  explicit SdlWindow(Machine& m) : m_(m), dir_(m.config().get("capture.dir")), console_(m) {
    if (dir_.empty()) dir_ = "pc-out";
    // SIGINT and SIGTERM stay the virtual PC's (they end the run with the shell's codes), not a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    // A video driver that shows nothing is no window, unless asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy") && !(asked && *asked)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      throw std::runtime_error("cannot open a window: no display (SDL chose its '" + std::string(driver) + "' driver)");
    }
    Frame f = m.display().current();
    int w = f.width ? f.width : 640, h = f.height ? f.height : 400;
    if (auto s = Config::parse_size(m.config().get("scale")); s && *s > 0) scale_ = int(std::min<int64_t>(*s, 8));
    const int scale = window_scale(w, h);
    window_ = SDL_CreateWindow("virtual PC", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w * scale, h * scale,
                               SDL_WINDOW_RESIZABLE);
    if (!window_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
    }
    // Whole-pixel scaling, the picture centred with black bars when the window is not a multiple of it;
    // with a logical size SDL also gives mouse positions in picture pixels.
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    SDL_RenderSetLogicalSize(renderer_, w, h);
    pic_w_ = w;
    pic_h_ = h;
    m.capture().set_retain(false);
    m.capture().set_sink([this](const std::string& name, const Frame& fr) { save(name, fr); });
    // With a stick configured, the first game controller plays it.
    if (m.game_port().connected() && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
      controllers_ = true;
      open_controller();
    }
    m.set_pump([this] { pump(); });
    audio_ = open_sdl_audio(m);
    m.display().on_present([this](uint64_t) { picture_shown(); });
    m.set_idle_work([this](uint64_t wait_ns) { render_if_due(wait_ns); });
    render();
  }

  ~SdlWindow() override {
    m_.set_pump(nullptr);
    m_.set_idle_work(nullptr);
    if (pad_) SDL_GameControllerClose(pad_);
    if (controllers_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  void finish(const RunResult&) override {
    pump_events_only_ = true;
    render();
    if (m_.capture().keeps_frames()) {
      m_.capture().write_last();
      snapshot("window.png");
    }
    console_.finish();
  }

 private:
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
  }

  void save(const std::string& name, const Frame& f) {
    try {
      write_capture(dir_, name, f);
    } catch (const std::runtime_error& e) {
      m_.log().warn(m_.clock().now(), e.what());
    }
  }

  // What the window shows, read back from the renderer.
  void snapshot(const std::string& name) {
    draw();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    Frame f;
    f.width = w;
    f.height = h;
    f.rgb.resize(size_t(w) * size_t(h) * 3);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, f.rgb.data(), w * 3) == 0) save(name, f);
    SDL_RenderPresent(renderer_);
  }

  void draw() {
    Frame f = m_.display().current();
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

  void render() {
    const uint64_t start = SDL_GetPerformanceCounter();
    draw();
    SDL_RenderPresent(renderer_);
    last_render_ms_ = SDL_GetTicks64();
    picture_due_ = false;
    // What drawing takes on this host, the longest of late.
    const uint64_t took = (SDL_GetPerformanceCounter() - start) * 1'000'000'000 / SDL_GetPerformanceFrequency();
    render_ns_ = std::max(took, render_ns_ - render_ns_ / 16);
  }

  // A picture the card presented is drawn when the program next waits long enough for the drawing, so that
  // it takes none of the time the program works in; one that never waits so long has it drawn here, at the
  // latest kRenderLateMs after the last.
  void picture_shown() {
    picture_due_ = true;
    if (SDL_GetTicks64() - last_render_ms_ >= kRenderLateMs) render();
  }

  void render_if_due(uint64_t wait_ns) {
    if (picture_due_ && wait_ns >= render_ns_ && SDL_GetTicks64() - last_render_ms_ >= kRenderEveryMs) render();
  }

  void feed(SDL_Scancode s, bool make) {
    std::vector<uint8_t> bytes = set1_make(s);
    if (bytes.empty()) return;
    if (!make) bytes.back() |= 0x80;
    m_.kbc().feed(bytes);
  }

  void hotkey(SDL_Scancode s) {
    switch (s) {
      case SDL_SCANCODE_G:
        grabbed_ = !grabbed_;
        SDL_SetRelativeMouseMode(grabbed_ ? SDL_TRUE : SDL_FALSE);
        break;
      case SDL_SCANCODE_P: snapshot("window-" + std::to_string(++snapshots_) + ".png"); break;
      case SDL_SCANCODE_Q: quit("Right Ctrl+Q"); break;
      default: break;
    }
  }

  void quit(const std::string& why) {
    if (pump_events_only_) return;
    m_.abort(RunStatus::HostQuit, "the window was closed (" + why + ")");
  }

  // Runs on the program's thread at entry points: host events become device input at the current time (the
  // mouse's at the pace the program can see its button changes: a click within one batch is still a click).
  void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: quit("window closed"); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          if (e.key.repeat) break;  // the PC keyboard makes its own repeats
          bool down = e.type == SDL_KEYDOWN;
          SDL_Scancode s = e.key.keysym.scancode;
          if (s == SDL_SCANCODE_RCTRL) rctrl_ = down;
          if (rctrl_ && s != SDL_SCANCODE_RCTRL && (s == SDL_SCANCODE_G || s == SDL_SCANCODE_P || s == SDL_SCANCODE_Q)) {
            if (down) hotkey(s);
            break;
          }
          feed(s, down);
          break;
        }
        case SDL_MOUSEMOTION:
          // Grabbed, the host mouse is the PC's mouse (mickeys); otherwise the pointer goes where the host
          // pointer is over the picture (SDL gives the position in picture pixels through the logical size;
          // see point_at for the bars).
          if (grabbed_) {
            if (e.motion.xrel || e.motion.yrel) m_.mouse_hw().host_move(e.motion.xrel, e.motion.yrel);
          } else {
            point_at(e.motion.x, e.motion.y);
          }
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_LEAVE && !grabbed_) left_window();
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
          int b = e.button.button == SDL_BUTTON_LEFT    ? MouseHw::kLeft
                  : e.button.button == SDL_BUTTON_RIGHT ? MouseHw::kRight
                  : e.button.button == SDL_BUTTON_MIDDLE ? MouseHw::kMiddle
                                                          : -1;
          if (b >= 0) m_.mouse_hw().host_button(b, e.type == SDL_MOUSEBUTTONDOWN);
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
          if (axis >= 0) m_.game_port().set_axis(axis, (double(e.caxis.value) + 32768.0) / 65535.0);
          break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
          int b = e.cbutton.button == SDL_CONTROLLER_BUTTON_A   ? 0
                  : e.cbutton.button == SDL_CONTROLLER_BUTTON_B ? 1
                  : e.cbutton.button == SDL_CONTROLLER_BUTTON_X ? 2
                  : e.cbutton.button == SDL_CONTROLLER_BUTTON_Y ? 3
                                                                : -1;
          if (b >= 0) m_.game_port().button(b, e.type == SDL_CONTROLLERBUTTONDOWN);
          break;
        }
        default: break;
      }
    }
    // The text console and a picture not drawn while the program waited are drawn here, at the latest.
    if (SDL_GetTicks64() - last_render_ms_ >= kRenderLateMs) render();
  }

  // The host pointer at (x, y) of the picture (SDL's logical size): the PC's pointer goes there, clamped to
  // the picture's left and top edges; beyond the right or bottom edge (in the bars) it goes one past that
  // edge, so that the image of a pointer the host has taken away does not stay over the last row or column.
  void point_at(int x, int y) {
    if (pic_w_ <= 0 || pic_h_ <= 0) return;
    x = std::clamp(x, 0, pic_w_);
    y = std::clamp(y, 0, pic_h_);
    last_x_ = std::min(x, pic_w_ - 1);
    last_y_ = std::min(y, pic_h_ - 1);
    m_.mouse_hw().host_to_picture(x, y, x == pic_w_ || y == pic_h_);
  }

  // The host pointer has left the window. SDL's last motion was clamped to the window's own last row or
  // column; leaving through the right or bottom side takes the PC's pointer past that edge of the picture.
  void left_window() {
    int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window_, &wx, &wy);
    SDL_GetWindowSize(window_, &ww, &wh);
    const bool right = gx >= wx + ww, below = gy >= wy + wh;
    if (right || below) point_at(right ? pic_w_ : last_x_, below ? pic_h_ : last_y_);
  }

  void open_controller() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_IsGameController(i) && (pad_ = SDL_GameControllerOpen(i)) != nullptr) {
        const char* name = SDL_GameControllerName(pad_);
        m_.log().warn(m_.clock().now(), std::string("game controller: ") + (name ? name : "unnamed"));
        return;
      }
    }
  }

  Machine& m_;
  std::string dir_;
  ConsoleFile console_;  // console.txt, as every frontend writes it
  bool controllers_ = false;
  SDL_GameController* pad_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0;
  int pic_w_ = 0, pic_h_ = 0;  // the picture size the window and logical size were set for
  int last_x_ = 0, last_y_ = 0;  // the host pointer's last place on the picture
  int scale_ = 0;              // the `scale` option; 0: the largest that fits
  uint64_t last_render_ms_ = 0;
  bool rctrl_ = false;
  bool grabbed_ = false;
  bool pump_events_only_ = false;
  bool picture_due_ = false;  // presented since the window last drew
  uint64_t render_ns_ = 0;    // what drawing the window takes, as render() last found it
  int snapshots_ = 0;
  std::unique_ptr<SdlAudio> audio_;  // the mix, while the window is open
};

}  // namespace

std::unique_ptr<Frontend> make_window_frontend(Machine& m) { return std::make_unique<SdlWindow>(m); }

}  // namespace pc
