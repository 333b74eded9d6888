/*
 * Measures how loud a faded cut is against its source, window by window, and finds the first
 * window whose level goes against the fade's direction. RelativeLevels builds the per-window dB
 * list, LevelToleranceDb sizes the allowed slack from the fade's length, and FirstLevelAgainst
 * scans the list with that slack.
 */
#include "fade/FadeLevels.h"

#include "fade/FadePlan.h"

#include <algorithm>
#include <cmath>

namespace fade {

std::vector<std::optional<double>> RelativeLevels(const std::int16_t* faded, const std::int16_t* source,
                                                  std::size_t frames, int channels, std::size_t window)
{
    std::vector<std::optional<double>> levels;
    const auto perFrame = static_cast<std::size_t>(channels);
    for (std::size_t from = 0; from < frames; from += window) {
        const std::size_t to = std::min(frames, from + window);
        double fadedSum = 0;
        double sourceSum = 0;
        // Indices run over interleaved samples, so a window of w frames covers w × channels
        // values.
        for (std::size_t i = from * perFrame; i < to * perFrame; ++i) {
            fadedSum += double(faded[i]) * faded[i];
            sourceSum += double(source[i]) * source[i];
        }
        const double n = double((to - from) * perFrame);
        // The tiny addend keeps log10 finite on an all-zero source, which then falls below
        // kQuietSourceDbfs and gets no level.
        const double sourceDbfs = 10 * std::log10(sourceSum / n / (32768.0 * 32768.0) + 1e-30);
        if (sourceDbfs < kQuietSourceDbfs)
            levels.emplace_back(std::nullopt);
        else
            levels.emplace_back(10 * std::log10(std::max(fadedSum, 1e-20 * sourceSum) / sourceSum));
    }
    return levels;
}

double LevelToleranceDb(std::int64_t fadeSamples)
{
    if (fadeSamples <= 0)
        return 1.0;
    // Shorter fades get more slack, because the half-granule term scales with kGranuleSamples
    // divided by the fade's length.
    return 1.0 + 0.5 * kSilenceSteps * kStepDb * double(mp3::kGranuleSamples) / double(fadeSamples);
}

std::optional<std::size_t> FirstLevelAgainst(const std::vector<std::optional<double>>& levels, bool rising,
                                             double toleranceDb)
{
    // Against the loudest level so far (fade-in) or the quietest (fade-out),
    // so that a slow drift the wrong way is caught too.
    std::optional<double> extreme;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!levels[i])
            continue;
        // Clamping at kSilentDb makes every level below silence count as equal, so decoder noise
        // down there never trips the test.
        const double level = std::max(*levels[i], kSilentDb);
        if (extreme) {
            const double against = rising ? *extreme - level : level - *extreme;
            // For example, fade-in levels -30, -20 and -22.5 with 1 dB of slack give 2: the third
            // window is 2.5 dB below the loudest before it.
            if (against > toleranceDb)
                return i;
        }
        // The first counted window only seeds the running loudest level (fade-in) or quietest
        // level (fade-out).
        extreme = !extreme ? level : rising ? std::max(*extreme, level) : std::min(*extreme, level);
    }
    return std::nullopt;
}

}  // namespace fade
