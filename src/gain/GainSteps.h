#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gain {

// A layer III granule's global_gain scales its whole spectrum by 2^(1/4) a
// step: 20·log10(2^(1/4)) dB.
inline constexpr double kStepDb = 1.5051499783199060;

// The largest change asked in decibels, either way.
inline constexpr double kLargestDb = 60.0;

// The most steps that keep a stream whose decoded peak is `peak` (linear)
// at or below full scale; a large number for silence.
int StepsBelowFullScale(double peak);

// Whole steps nearest to `db` (halves away from zero).
int StepsForDb(double db);
double DbForSteps(int steps);
// The amplitude factor of `steps`: 2^(steps/4).
double ScaleForSteps(int steps);

// A plain decimal number: an optional sign, digits and a point ("-3",
// "+4.5", "2.25"); no exponent, no "inf" or "nan". nullopt otherwise.
std::optional<double> ParseDecimal(std::string_view text);

// Reads DB for --gain: a decimal number such as -3, +4.5 or 2.25, within
// ±kLargestDb. On failure the one-line reason.
struct ParsedDb {
    double db = 0;
    std::string error;  // empty on success
};
ParsedDb ParseGainDb(std::string_view text);

// The value a global_gain field takes when `steps` are added to it. This is
// how the files other tools already changed were changed, so that the frames
// come out the same: the sum is clamped to 0..255, and a field at 0 stays
// at 0 when raised (some encoders mark silent granules with 0 and leave
// data in them that must stay inaudible).
std::uint8_t AddSteps(std::uint8_t value, int steps);

// The sum modulo 256, for undo records written by a tool that wrapped.
std::uint8_t AddStepsWrapping(std::uint8_t value, int steps);

// True when AddSteps(AddSteps(v, steps), -steps) is not v: the field lost
// its value to a clamp, and only a record of it restores it.
bool LosesValue(std::uint8_t value, int steps);

}  // namespace gain
