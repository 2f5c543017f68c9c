// Click menus over the keyboard and the mouse, the view clear and the text helpers.
#include "farsel/menus.h"

#include <cstring>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/sound_effects.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

namespace {

constexpr int kClickSoundRow = 14;
constexpr int kEscape = 27;
constexpr int kFlagTicks = 36, kFlagJump = 1080;
constexpr int kTitleTimeout = 540, kDemoTimeout = 270;

// Bounds are inclusive and offset by the menu origin: with the menu at (100, 20), item "P" (377,
// 25)-(440, 88) takes x from 477 to 540 and y from 45 to 108.
bool inside(const MenuItem& item, int x, int y, int mx, int my) {
  return x + item.left <= mx && mx <= x + item.right && y + item.top <= my && my <= y + item.bottom;
}

}  // namespace

// Each row is left, top, right, bottom, then the key-like result the click returns; the row with
// left -1 ends the table for menu_hit_test.
const MenuItem title_menu_items[] = {
    {377, 25, 440, 88, 'P'},   {377, 93, 440, 155, 'O'},  {377, 161, 440, 224, 'H'}, {377, 229, 440, 292, 'D'},
    {449, 25, 512, 88, 'N'},   {449, 93, 512, 155, 'S'},  {449, 161, 512, 224, 'A'}, {449, 229, 512, 292, 'Q'},
    {-1, 0, 0, 0, 0},
};

int menu_hit_test(const MenuItem* items, int x, int y) {
  if (mouse_present) {
    int mx = 0, my = 0;
    // A position counts only with a press since the last poll; otherwise resting the pointer on an
    // item would choose it.
    if (mouse_buttons(&mx, &my) != 0)
      for (const MenuItem* item = items; item->left >= 0; ++item)
        if (inside(*item, x, y, mx, my)) {
          play_sound(kClickSoundRow);
          return item->result;
        }
  }
  // Reached after a miss or with no press, so every empty poll of menu_wait reseeds the DOS
  // generator from the time of day.
  dos::srand(unsigned(dos::time(nullptr)));
  return 0;
}

int menu_wait(int flag, const MenuItem* items, int x, int y) {
  // The title menu is known only by pointer identity, so only this exact table gets the time-outs
  // and the Escape rule.
  const bool title = items == title_menu_items;
  if (mouse_present) show_mouse();
  auto finish = [](int result) {
    if (mouse_present) hide_mouse();
    return result;
  };
  // Time-outs count from entry; tick_clock is advanced elsewhere while the loop idles.
  tick_clock = 0;
  for (;;) {
    if (key_waiting()) {
      const int key = get_key();
      if (mouse_present) hide_mouse();
      // The key is already consumed, and no click sound plays in this case.
      if (title && flag) return kEscape;
      play_sound(kClickSoundRow);
      return key;
    }
    if (const int result = menu_hit_test(items, x, y)) return finish(result);
    if (title) {
      // Jumping to 1080 passes both limits (540 and 270), so with the flag the wait ends on the
      // tick after 36, 37 ticks in all.
      if (flag && tick_clock > kFlagTicks) tick_clock = kFlagJump;
      if (tick_clock > (demo_mode ? kDemoTimeout : kTitleTimeout)) return finish(kMenuTimeout);
    }
    // Nothing changes before the next interrupt.
    pc::idle();
  }
}

void clear_views() {
  for (OvCamera* camera : {TopCamera, BottomCamera}) {
    // A camera not yet made is skipped.
    if (!camera) continue;
    OvBeginCameraUpdate(camera);
    OvClearCameraViewport(camera);
    OvEndCameraUpdate(camera);
    OvShowCameraImage(camera, nullptr);
  }
}

void drain_keys() {
  while (key_waiting()) get_key();
}

void pad_with_spaces(char* buffer, int width) {
  if (width < 0) return;
  const size_t w = size_t(width);
  // strnlen stops at `width`, so longer text is cut there: "abcdef" with width 4 becomes "abcd";
  // width 0 gives an empty string.
  const size_t n = strnlen(buffer, w);
  std::memset(buffer + n, ' ', w - n);
  buffer[w] = '\0';
}

void trim_trailing_spaces(char* buffer) {
  size_t n = std::strlen(buffer);
  while (n > 0 && buffer[n - 1] == ' ') --n;
  // A buffer of blanks only ends up empty.
  buffer[n] = '\0';
}

int edit_text_field(char*, int, int, int) { return 0; }
int edit_name_field(char* buffer, int x, int y) { return edit_text_field(buffer, 8, x, y); }
int edit_line_field(char* buffer, int length, int x, int y) { return edit_text_field(buffer, length, x, y); }

}  // namespace farsel
