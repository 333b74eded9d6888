/*
 * Property tests of the fade plan: for several cuts, rates and fade lengths, each granule position
 * around the cut goes to FadeSteps, and the returned count of gain steps is checked for range,
 * direction, full silence in the outer windows, no change between the fades and a straight line in
 * dB. Fixed cases then cover cuts without fades and the minimum fade length.
 */
#include "fade/FadePlan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fade {
namespace {

struct PlanCase {
    const char* name;
    int rate;
    double cutSeconds, fadeInSeconds, fadeOutSeconds;
};

// Rounds to the nearest sample, so 0.058 s at 44.1 kHz becomes 2558 samples.
std::int64_t Samples(double seconds, int rate)
{
    return std::llround(seconds * rate);
}

class FadePlanTest : public ::testing::TestWithParam<PlanCase> {
protected:
    FadeShape Shape() const
    {
        const auto& c = GetParam();
        return MakeFadeShape(Samples(c.cutSeconds, c.rate), c.rate, Samples(c.fadeInSeconds, c.rate),
                            Samples(c.fadeOutSeconds, c.rate));
    }
    // Every granule slot that can sound in the cut, lead-in ones included;
    // `phase` shifts the grid, as the cut's start does.
    template <class F>
    void ForEachGranule(const FadeShape& s, std::int64_t phase, F f) const
    {
        // Starts four granules before the cut, less the phase, and stops one granule past its end,
        // so lead-in granules and the last partial one are visited too.
        for (std::int64_t p = -4 * mp3::kGranuleSamples - phase; p < s.cutSamples + mp3::kGranuleSamples; p += mp3::kGranuleSamples)
            f(p);
    }
};

TEST_P(FadePlanTest, StepsRiseThroughTheFadeInAndFallThroughTheFadeOutOnly)
{
    const FadeShape s = Shape();
    for (std::int64_t phase : {0, 1, 137, 575}) {
        // One above the highest count, so the first granule never fails the fade-in check.
        int previous = kSilenceSteps + 1;
        bool fadingOut = false;
        ForEachGranule(s, phase, [&](std::int64_t p) {
            const int steps = FadeSteps(s, p);
            ASSERT_GE(steps, 0);
            ASSERT_LE(steps, kSilenceSteps);
            // Once a granule reaches into the fade-out, the expected direction flips for it and
            // every later one.
            if (p >= s.cutSamples - s.fadeOut - mp3::kGranuleReach && s.fadeOut > 0)
                fadingOut = true;
            if (!fadingOut)
                EXPECT_LE(steps, previous) << "gain stepped down during the fade-in at " << p;
            else
                EXPECT_GE(steps, previous) << "gain stepped up during the fade-out at " << p;
            // In the fade-in the lowest count seen is kept, so a granule that wrongly rose does
            // not raise the bar for the ones after it.
            previous = fadingOut ? steps : std::min(previous, steps);
        });
    }
}

TEST_P(FadePlanTest, EveryGranuleThatSoundsInTheFirstOrLastWindowIsSilenced)
{
    const FadeShape s = Shape();
    ForEachGranule(s, 41, [&](std::int64_t p) {
        // A granule sounds from p until p + kGranuleReach, so it touches the first window when
        // that span overlaps [0, windowSamples).
        const bool reachesFirstWindow = p < s.windowSamples && p + mp3::kGranuleReach > 0;
        const bool reachesLastWindow = p < s.cutSamples && p + mp3::kGranuleReach > s.cutSamples - s.windowSamples;
        if ((reachesFirstWindow && s.fadeIn > 0) || (reachesLastWindow && s.fadeOut > 0)) {
            EXPECT_EQ(FadeSteps(s, p), kSilenceSteps) << "granule at " << p;
        }
    });
}

TEST_P(FadePlanTest, NoGranuleThatSoundsBetweenTheFadesIsChanged)
{
    const FadeShape s = Shape();
    ForEachGranule(s, 300, [&](std::int64_t p) {
        const bool soundsBetween = p + mp3::kGranuleReach > s.fadeIn && p < s.cutSamples - s.fadeOut;
        if (soundsBetween) {
            EXPECT_EQ(FadeSteps(s, p), 0) << "granule at " << p;
        }
    });
}

TEST_P(FadePlanTest, EqualDecibelsPerUnitOfTime)
{
    // Away from the silent ends, the reduction follows a straight line in dB.
    const FadeShape s = Shape();
    const double silenceDb = kSilenceSteps * kStepDb;
    if (s.fadeIn > 0) {
        ForEachGranule(s, 0, [&](std::int64_t p) {
            if (p < s.windowSamples || p + mp3::kGranuleReach >= s.fadeIn)
                return;
            // The fade-in reduction is taken where the granule stops sounding: in both_44k fadeIn
            // is 88200 samples, so a granule whose reach ends at sample 44100 expects half of
            // silenceDb, within half a step for rounding.
            const double expected = silenceDb * double(s.fadeIn - p - mp3::kGranuleReach) / double(s.fadeIn);
            EXPECT_NEAR(FadeSteps(s, p) * kStepDb, expected, kStepDb / 2 + 1e-9) << "fade-in granule at " << p;
        });
    }
    if (s.fadeOut > 0) {
        const std::int64_t from = s.cutSamples - s.fadeOut;
        ForEachGranule(s, 0, [&](std::int64_t p) {
            if (p < from || p + mp3::kGranuleReach > s.cutSamples - s.windowSamples)
                return;
            // The fade-out reduction is taken at the granule's first sample, growing from 0 at the
            // fade-out's start toward silenceDb at the cut's end.
            const double expected = silenceDb * double(p - from) / double(s.fadeOut);
            EXPECT_NEAR(FadeSteps(s, p) * kStepDb, expected, kStepDb / 2 + 1e-9) << "fade-out granule at " << p;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, FadePlanTest,
                         ::testing::Values(PlanCase{"both_44k", 44100, 10.0, 2.0, 3.0},
                                           PlanCase{"in_only_48k", 48000, 5.0, 1.5, 0.0},
                                           PlanCase{"out_only_22k", 22050, 5.0, 0.0, 1.25},
                                           PlanCase{"shortest_44k", 44100, 1.0, 0.058, 0.058},
                                           PlanCase{"fades_fill_cut_24k", 24000, 4.0, 2.5, 1.5},
                                           PlanCase{"low_rate_8k", 8000, 6.0, 1.0, 2.0},
                                           PlanCase{"shortest_8k", 8000, 1.0, 0.228, 0.228}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FadePlan, WithoutFadesNothingChanges)
{
    const FadeShape s = MakeFadeShape(44100 * 4, 44100, 0, 0);
    // From before the cut's start to a second past its end, fades of zero leave every count at 0.
    for (std::int64_t p = -2304; p < 44100 * 5; p += 576)
        EXPECT_EQ(FadeSteps(s, p), 0);
}

TEST(FadePlan, MinimumFadeIsTheWindowPlusOneGranulesReach)
{
    // 882, 160 and 221 samples are 20 ms at 44.1, 8 and 11.025 kHz, the last being 220.5 rounded
    // up.
    EXPECT_EQ(MinimumFadeSamples(MakeFadeShape(44100, 44100, 0, 0)), 882 + mp3::kGranuleReach);
    EXPECT_EQ(MinimumFadeSamples(MakeFadeShape(8000, 8000, 0, 0)), 160 + mp3::kGranuleReach);
    EXPECT_EQ(MinimumFadeSamples(MakeFadeShape(11025, 11025, 0, 0)), 221 + mp3::kGranuleReach);
}

}  // namespace
}  // namespace fade
