#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mp3 {

// A time typed by the user, kept as the exact decimal it was written as:
// seconds = numerator / denominator, denominator a power of ten. A time
// that is already a sample (the window's marks) is that sample over the
// song's rate, which ToSample gives back unchanged.
struct CutTime {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;

    // The sample at this time for `sampleRate`: seconds × rate, rounded half
    // up, computed without floating point (12.345 s at 44,100 Hz is 544,415).
    std::uint64_t ToSample(int sampleRate) const;

    // Ordered by the seconds they stand for, exactly: 1.5 and 1.50 are equal.
    friend std::strong_ordering operator<=>(const CutTime& a, const CutTime& b);
    friend bool operator==(const CutTime& a, const CutTime& b) { return (a <=> b) == 0; }
};

// Reads "12.345", "M:SS(.fff)" or "H:MM:SS(.fff)": digits only, no sign or
// blanks; SS and MM are two digits below 60; at most 9 decimals; below
// 1,000,000 hours. nullopt for anything else.
std::optional<CutTime> ParseCutTime(std::string_view text);

}  // namespace mp3
