/*
 * Works out how many global_gain steps each granule of a cut loses for its fades. FadeSteps takes
 * the larger of a fade-in and a fade-out term, and StepsFor turns each term's dB figure into whole
 * steps. MakeFadeShape supplies the level window that sets each fade's silent end.
 */
#include "fade/FadePlan.h"

#include <algorithm>
#include <cmath>

namespace fade {

namespace {

constexpr double kSilenceDb = kSilenceSteps * kStepDb;

int StepsFor(double db)
{
    if (db <= 0)
        return 0;
    const long steps = std::lround(db / kStepDb);
    // Rounds to the nearest step and caps at kSilenceSteps. For example, 30 dB / 1.505 ≈ 19.93,
    // which rounds to 20.
    return static_cast<int>(std::clamp(steps, 0L, static_cast<long>(kSilenceSteps)));
}

int FadeInSteps(const FadeShape& s, std::int64_t p)
{
    if (s.fadeIn <= 0)
        return 0;
    if (p < s.windowSamples)
        return kSilenceSteps;
    // Adding the reach makes the reduction cover the granule's last changed sample, so at p =
    // fadeIn − reach the reduction is already 0.
    const double left = static_cast<double>(s.fadeIn - (p + mp3::kGranuleReach));
    return StepsFor(kSilenceDb * left / static_cast<double>(s.fadeIn));
}

int FadeOutSteps(const FadeShape& s, std::int64_t p)
{
    if (s.fadeOut <= 0)
        return 0;
    const std::int64_t from = s.cutSamples - s.fadeOut;
    if (p + mp3::kGranuleReach > s.cutSamples - s.windowSamples)
        return kSilenceSteps;
    if (p < from)
        return 0;
    return StepsFor(kSilenceDb * static_cast<double>(p - from) / static_cast<double>(s.fadeOut));
}

}  // namespace

FadeShape MakeFadeShape(std::int64_t cutSamples, int sampleRate, std::int64_t fadeInSamples, std::int64_t fadeOutSamples)
{
    FadeShape shape;
    shape.cutSamples = cutSamples;
    shape.fadeIn = fadeInSamples;
    shape.fadeOut = fadeOutSamples;
    // The 20 ms window is rounded half up: at 44,100 Hz, (882,000 + 500) / 1000 = 882 samples.
    shape.windowSamples = (static_cast<std::int64_t>(sampleRate) * 20 + 500) / 1000;
    return shape;
}

std::int64_t MinimumFadeSamples(const FadeShape& shape)
{
    return shape.windowSamples + mp3::kGranuleReach;
}

int FadeSteps(const FadeShape& shape, std::int64_t granuleStart)
{
    return std::max(FadeInSteps(shape, granuleStart), FadeOutSteps(shape, granuleStart));
}

}  // namespace fade
