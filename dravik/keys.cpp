/*
 * Turns a frame's pending keyboard codes into the zero-terminated key buffer, then each code into
 * a bit of one player's action mask or else a hot key. PollKeys must run first: KeysToActions
 * stops at the first zero, so it also reads codes appended behind the polled ones.
 */
#include "dravik/keys.h"

#include <cctype>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "orvane/light.h"
#include "platform/dos/dos.h"

namespace dravik {

namespace {

constexpr char kEsc = 27;

// The mask bits of a player's keys, in key-set order (left, back, forward, right, jump, attack, block);
// jump and attack follow the player's swap toggle.
bool player_key(char code, const KeySet& keys, int swap, uint32_t& mask) {
  // With swap 0 the jump-slot key sets kActStrike and the attack-slot key sets kActJump; a nonzero
  // swap exchanges them.
  const uint32_t jump = swap ? kActJump : kActStrike;
  const uint32_t attack = swap ? kActStrike : kActJump;
  const uint32_t bits[7] = {kActLeft, kActBack, kActForward, kActRight, jump, attack, kActGuard};
  for (int role = 0; role < 7; ++role)
    if (code == keys[size_t(role)]) {
      mask |= bits[role];
      return true;
    }
  return false;
}

void hot_key(char code) {
  switch (code) {
    case kEsc:
      game.quit = 1;
      break;
    case '4':
    case '$':
      game.frame_limiter ^= 1;
      break;
    case '7':
    case '&':
      game.camera_mode = game.camera_mode >= 3 ? 0 : game.camera_mode + 1;
      break;
    case '0':
      game.swap[0] ^= 1;
      break;
    case '1':
      game.swap[1] ^= 1;
      break;
    case '5':
      game.light_brightness += 0.1;
      if (game.light_brightness > 1.0) game.light_brightness = 0.2;
      if (game.light) OvSetLightBrightness(game.light, game.light_brightness);
      break;
    case '8':
      RaiseEffectVolume();
      break;
    case '3':
      LowerEffectVolume();
      break;
    case '9':
      if (game.sound_on) RaiseMusicVolume(game.music, 0);
      break;
    case '2':
      if (game.sound_on) LowerMusicVolume(game.music, 0);
      break;
    default:
      break;
  }
}

}  // namespace

char* PollKeys() {
  size_t n = 0;
  // Unread keys stay queued for the next call; slot n is kept for the terminator.
  while (n < kKeyboardCodes && dos::kbhit()) {
    int code = dos::getch();
    // A zero code announces an extended key, so its second code is stored instead.
    if (code == 0) code = dos::getch();
    game.keys[n++] = char(code);
  }
  game.keys[n] = 0;
  return game.keys.data();
}

void KeysToActions() {
  game.player_one_mask = game.player_two_mask = 0;
  for (char& code : game.keys) {
    if (code == 0) break;
    code = char(std::tolower(static_cast<unsigned char>(code)));
    // Player two is asked first, so a code in both sets moves only player two; a code either
    // player claims never acts as a hot key.
    if (player_key(code, game.player_two_keys, game.swap[1], game.player_two_mask)) continue;
    if (player_key(code, game.player_one_keys, game.swap[0], game.player_one_mask)) continue;
    hot_key(code);
  }
}

}  // namespace dravik
