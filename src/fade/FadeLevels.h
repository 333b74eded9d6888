#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fade {

// The level of a faded cut against its source, in windows of equal length.

// A window whose source is quieter than this (dB below full scale) says
// nothing about a fade, so it gets no level.
inline constexpr double kQuietSourceDbfs = -60.0;
// Below this (dB relative to the source) a fade counts as silent: the
// decoders' rounding moves such levels by several dB, and none of it is heard.
inline constexpr double kSilentDb = -40.0;
// How far a level may go against the fade's direction from the loudest
// (fade-in) or quietest (fade-out) window before it, for a fade of
// `fadeSamples`. Where two neighbouring granules are lowered by different
// amounts, the overlap no longer cancels the time-domain aliasing in full,
// and 20 ms windows see that as ripple that grows with the step between the
// granules: about 0.3 dB for a 1 s fade at 44.1 kHz (0.8 dB per granule),
// 1.2 dB at 8 kHz (4.3 dB per granule). So 1 dB plus half a granule's step.
double LevelToleranceDb(std::int64_t fadeSamples);

// RMS of `faded` relative to RMS of `source` (interleaved, `channels` per
// frame, the same number of frames) in dB, per window of `window` frames
// from the start (a shorter last window counts too). nullopt for a window
// whose source is below kQuietSourceDbfs. A window of silence against a
// sounding source reads -200 dB.
std::vector<std::optional<double>> RelativeLevels(const std::int16_t* faded, const std::int16_t* source,
                                                  std::size_t frames, int channels, std::size_t window);

// Where levels (clamped below at kSilentDb) go against the direction:
// `rising` true for a fade-in. nullopt when no level lies more than
// `toleranceDb` below the loudest before it (fade-in), or above the
// quietest before it (fade-out); else the index of the first that does.
// Windows without a level are passed over.
std::optional<std::size_t> FirstLevelAgainst(const std::vector<std::optional<double>>& levels, bool rising,
                                             double toleranceDb);

}  // namespace fade
