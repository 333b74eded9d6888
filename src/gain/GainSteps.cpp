/*
 * Converts between decibels, global_gain steps and amplitude factors, parses the --gain argument,
 * and adds steps to a global_gain byte. ParseGainDb checks its text with ParseDecimal and then the
 * range; LosesValue round-trips through AddSteps.
 */
#include "gain/GainSteps.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace gain {

int StepsForDb(double db)
{
    // lround rounds halves away from zero: 4.5 dB / 1.505 ≈ 2.99, so 3 steps.
    return static_cast<int>(std::lround(db / kStepDb));
}

int StepsBelowFullScale(double peak)
{
    // A zero, negative or NaN peak fails this test and gets 255, as many steps as any field can
    // move.
    if (!(peak > 0))
        return 255;
    // Each step scales amplitude by 2^(1/4): peak 0.5 gives 4·1 = 4 steps; the 1e-9 keeps an exact
    // 4 from flooring to 3.
    return static_cast<int>(std::floor(4 * std::log2(1.0 / peak) + 1e-9));
}

double DbForSteps(int steps)
{
    return steps * kStepDb;
}

double ScaleForSteps(int steps)
{
    return std::exp2(steps / 4.0);
}

std::optional<double> ParseDecimal(std::string_view text)
{
    std::string_view digits = text;
    // "+-3" keeps its '+', so from_chars rejects it.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars also takes an exponent, "inf" and "nan".
    const bool plain = !digits.empty() && digits.find_first_not_of("-.0123456789") == std::string_view::npos;
    if (ec != std::errc() || end != digits.data() + digits.size() || !plain)
        return std::nullopt;
    return value;
}

ParsedDb ParseGainDb(std::string_view text)
{
    ParsedDb parsed;
    const auto number = ParseDecimal(text);
    if (!number) {
        parsed.error = "--gain takes decibels, such as -3, +4.5 or 2.25 (not \"" + std::string(text) + "\")";
        return parsed;
    }
    const double value = *number;
    if (std::fabs(value) > kLargestDb) {
        char line[160];
        std::snprintf(line, sizeof line, "--gain %s dB is beyond the ±%.0f dB a lossless change allows",
                      std::string(text).c_str(), kLargestDb);
        parsed.error = line;
        return parsed;
    }
    parsed.db = value;
    return parsed;
}

std::uint8_t AddSteps(std::uint8_t value, int steps)
{
    if (value == 0 && steps > 0)
        return 0;
    const int sum = int(value) + steps;
    return static_cast<std::uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

std::uint8_t AddStepsWrapping(std::uint8_t value, int steps)
{
    return static_cast<std::uint8_t>((int(value) + steps) & 0xFF);
}

bool LosesValue(std::uint8_t value, int steps)
{
    // Value 250 raised 10 clamps to 255, lowered back gives 245, so true.
    return AddSteps(AddSteps(value, steps), -steps) != value;
}

}  // namespace gain
