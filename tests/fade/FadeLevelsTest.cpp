/*
 * Tests the fade level checks: finding the first window whose level goes against a fade's
 * direction, the tolerance allowed for that, and the per-window levels in dB of a faded buffer
 * against its source.
 */
#include "fade/FadeLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fade {
namespace {

using Levels = std::vector<std::optional<double>>;

// One table row; expected is the index of the first window that goes the wrong way, or nullopt
// when none does.
struct DirectionCase {
    const char* name;
    Levels levels;
    bool rising;
    std::optional<std::size_t> expected;
};

class FirstLevelAgainstTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(FirstLevelAgainstTest, FindsTheFirstWindowThatGoesTheWrongWay)
{
    const auto& c = GetParam();
    // The 1.0 is the allowed step back in dB, which lets the 0.8 and 0.9 dB ripples pass but not
    // the 2 dB dip or the 1.2 dB drift.
    EXPECT_EQ(FirstLevelAgainst(c.levels, c.rising, 1.0), c.expected);
}

const std::optional<double> kNone;

INSTANTIATE_TEST_SUITE_P(
    Levels, FirstLevelAgainstTest,
    ::testing::Values(DirectionCase{"steady_rise", {-70, -55, -30, -12, -3, 0}, true, std::nullopt},
                      DirectionCase{"ripple_within_tolerance", {-30, -20, -20.8, -10, -10.9, 0}, true, std::nullopt},
                      DirectionCase{"dip_in_a_rise", {-30, -20, -22, -10}, true, 2},
                      // Each step back is small, but together they go 1.2 dB below the loudest.
                      DirectionCase{"slow_drift_back", {-10, -10.4, -10.8, -11.2}, true, 3},
                      // Below -40 dB is all silence: its noise is not a step back.
                      DirectionCase{"noise_in_silence", {-60, -75, -52, -80, -35, 0}, true, std::nullopt},
                      DirectionCase{"quiet_source_windows_skipped", {-30, kNone, -20, kNone, -5}, true, std::nullopt},
                      DirectionCase{"steady_fall", {0, -2, -9, -25, -61, -200}, false, std::nullopt},
                      DirectionCase{"bump_in_a_fall", {0, -6, -3, -12}, false, 2},
                      DirectionCase{"rise_is_wrong_for_fade_out", {-40, -20}, false, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LevelTolerance, GrowsWithTheStepBetweenGranules)
{
    EXPECT_NEAR(LevelToleranceDb(44100), 1.39, 0.01);   // 1 s at 44.1 kHz
    EXPECT_NEAR(LevelToleranceDb(8000), 3.17, 0.01);    // 1 s at 8 kHz
    EXPECT_NEAR(LevelToleranceDb(441000), 1.04, 0.01);  // 10 s
}

TEST(RelativeLevels, ScaledCopyReadsItsGainAndQuietSourceReadsNothing)
{
    // 300 stereo frames, with the tone in the first 400 samples, that is frames 0–199; with
    // windows of 100 frames the first two windows carry it and the third is silent, so levels[2]
    // holds nothing.
    std::vector<std::int16_t> source(2 * 300);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::int16_t>(i < 400 ? std::lround(10000 * std::sin(double(i) * 0.1)) : 0);
    std::vector<std::int16_t> faded(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        faded[i] = static_cast<std::int16_t>(source[i] / 10);  // -20 dB
    const auto levels = RelativeLevels(faded.data(), source.data(), 300, 2, 100);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(*levels[0], -20.0, 0.1);
    EXPECT_NEAR(*levels[1], -20.0, 0.1);
    EXPECT_FALSE(levels[2].has_value());
}

}  // namespace
}  // namespace fade
