// Which build of the sound library a file belongs to. The library is compiled twice from the same
// sources: the fighting games' build, and the tank game's, which defines SND_TANK_BUILD. The tank build
// keeps every name inside an inline namespace of its own, so a program may link both builds without
// their routines, records or globals meeting.
#pragma once

#if defined(SND_TANK_BUILD)
#define SND_BEGIN inline namespace snd_tank {
#define SND_END }
#else
#define SND_BEGIN
#define SND_END
#endif

SND_BEGIN
#if defined(SND_TANK_BUILD)
inline constexpr bool kSndTankBuild = true;
#else
inline constexpr bool kSndTankBuild = false;
#endif
SND_END
