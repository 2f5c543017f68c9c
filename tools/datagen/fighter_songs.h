// The fighting games' songs: one score each, composed by the song composer.
#pragma once

#include <array>
#include <string_view>

#include "tools/datagen/composer.h"

namespace datagen::fighter_songs {

inline constexpr std::array<const char*, 6> kSongs = {"choose", "atheme", "btheme", "htheme", "stheme", "mgrnd"};

// The score of a song by its stem ("btheme"); its name is the file name.
composer::SongScore score(std::string_view stem);

}  // namespace datagen::fighter_songs
