// --info --loudness [--threshold DB|auto] [--min-silence S] INPUT

#include <cmath>
#include <cstdio>

#include "cli/Measuring.h"
#include "cli/PauseModes.h"
#include "loudness/Pauses.h"
#include "platform/Format.h"
#include "split/SplitRunner.h"

namespace cli {

namespace {

// A figure with two decimals; "-inf" where there is none to measure.
std::string Figure(double value)
{
    // Non-finite values get words instead of digits: negative infinity prints -inf, and anything
    // else not finite, NaN included since it is not below zero, prints inf.
    if (!std::isfinite(value))
        return value < 0 ? "-inf" : "inf";
    char text[32];
    // Two decimals, rounded: 23.456 prints as 23.46, and -0.004 as -0.00.
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

int LoudnessInfo(const std::string& input, const PauseOptions& options)
{
    mp3::ExactCutResult failure;
    const auto source = mp3::ExactSource::Open(input, failure);
    if (!source) {
        std::fprintf(stderr, "orvikta-cut: %s\n", failure.message.c_str());
        return 1;
    }
    // Measures with default-constructed options, not the levels-only set that a split uses.
    const loudness::MeasureResult measured = MeasureForCommand(*source, {});
    // A stop is checked before ok, so an interrupted run reports "stopped" rather than an error
    // text.
    if (measured.stopped) {
        std::fputs("orvikta-cut: stopped\n", stderr);
        return 1;
    }
    if (!measured.ok) {
        std::fprintf(stderr, "orvikta-cut: %s\n", measured.error.c_str());
        return 1;
    }
    const loudness::LoudnessMap& map = measured.map;
    const loudness::Loudness& figures = map.loudness;
    std::printf("integrated_lufs=%s\n", Figure(figures.integratedLufs).c_str());
    std::printf("loudness_range_lu=%s\n", Figure(figures.rangeLu).c_str());
    std::printf("sample_peak_dbfs=%s\n", Figure(figures.SamplePeakDbfs()).c_str());
    std::printf("true_peak_dbtp=%s\n", Figure(figures.TruePeakDbtp()).c_str());
    const float threshold = ThresholdFor(map, options, nullptr);
    // The "(auto)" mark appears when the options carry no thresholdDb, so the printed level was
    // chosen from the map.
    std::printf("pause_threshold_dbfs=%.1f%s\n", double(threshold), options.thresholdDb ? "" : " (auto)");
    const int rate = map.sampleRate;
    // The shortest pause is turned from a time into a sample count at the map's own rate, and each
    // pause's bounds print as clock text at that same rate.
    for (const loudness::Pause& pause :
         loudness::FindPauses(map, threshold, options.minSilence.ToSample(rate)))
        std::printf("pause=%s %s\n", platform::ClockText(pause.start, rate).c_str(),
                    platform::ClockText(pause.end, rate).c_str());
    return 0;
}

}  // namespace cli
