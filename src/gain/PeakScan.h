#pragma once

#include <optional>

namespace gain {

// The largest magnitude among the decoded samples of the file open at `fd`
// (libmpg123, gapless, unclipped floating point: 1.0 is full scale), read
// from its start with pread. nullopt when it does not decode.
std::optional<double> DecodedPeak(int fd);

// The most steps that keep a stream of decoded peak `peak` at or below full
// scale; a large number for silence.
int StepsBelowFullScale(double peak);

}  // namespace gain
