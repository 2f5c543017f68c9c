// The tank game's entry: log, sound switch, scene and splash, handlers, the level loop, shutdown.
#include <cstring>
#include <strings.h>

#include "farsel/game_state.h"
#include "farsel/level_loop.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "platform/dos/dos.h"
#include "sound/snd.h"

namespace farsel {

void read_sound_switch(int argc) {
  chain_keyboard = argc == 2 ? 1 : 0;
  dos::FILE* f = dos::fopen("farsel_m.cfg", "r");
  if (!f) return;
  // One word, read with a width: a longer one is cut and compares unequal.
  char word[64] = "";
  if (dos::fscanf(f, "%63s", word) != 1) word[0] = '\0';
  // Closed before the sound start-up, whose failures end the program.
  dos::fclose(f);
  if (strcasecmp(word, "soundon") == 0) {
    sound_on = 1;
    SndStartup();
    mark_sound_started();
    SndSetPreference(7, 1);
    SndSetPreference(1, 1);
    SndSetPreference(8, 1);
    load_sounds();
    if (install_sound_driver() != 0) {
      // The library's timer must not stay hooked once the program has gone.
      shutdown_game();
      dos::printf("main: Could not initialize sounds.\n");
      dos::exit(1);
    }
  } else {
    sound_on = 0;
  }
}

int farsel_main(int argc, char** /*argv*/) {
  open_log();
  read_sound_switch(argc);
  start_display();
  level_loop();
  shutdown_game();
  dos::printf("\n\n\nThank you for playing FarselKVX by Quellix.\n");
  return 0;
}

}  // namespace farsel
