#pragma once

#include <cstdint>
#include <string>

namespace platform {

// printf-style formatting into a std::string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How lengths and times are shown, from a count of something that comes
// `perSecond` times a second (samples at a rate, or a fraction's numerator
// over its denominator), rounded to the nearest millisecond, half up:
// "12.345 s" in messages,
std::string SecondsText(std::uint64_t count, std::uint64_t perSecond);
// and "4:05.250" ("1:02:03.004" from an hour) for a track in a listing.
std::string ClockText(std::uint64_t count, std::uint64_t perSecond);

// The same for samples at a sample rate.
inline std::string SecondsText(std::uint64_t samples, int rate)
{
    return SecondsText(samples, static_cast<std::uint64_t>(rate > 0 ? rate : 0));
}
inline std::string ClockText(std::uint64_t samples, int rate)
{
    return ClockText(samples, static_cast<std::uint64_t>(rate > 0 ? rate : 0));
}

}  // namespace platform
