// Pauses and the automatic threshold, on maps the test writes step by step.

#include <gtest/gtest.h>

#include "loudness/Pauses.h"

using loudness::LoudnessMap;

namespace {

constexpr int kRate = 44100;
constexpr std::uint64_t kStep = 441;

// A map of `levels` (RMS and peak alike), one per 10 ms step.
LoudnessMap MapOf(const std::vector<float>& levels, std::uint64_t samples = 0)
{
    LoudnessMap map;
    map.sampleRate = kRate;
    map.channels = 2;
    map.samples = samples ? samples : levels.size() * kStep;
    for (const float level : levels)
        map.steps.push_back({level, level});
    return map;
}

// `count` steps at `db`, appended.
void Add(std::vector<float>& levels, std::size_t count, float db)
{
    levels.insert(levels.end(), count, db);
}

TEST(FindPauses, RunsBelowTheThresholdLongEnough)
{
    std::vector<float> levels;
    Add(levels, 50, -60.0f);   // a quiet start: 0.5 s
    Add(levels, 100, -20.0f);
    Add(levels, 199, -60.0f);  // 1.99 s: one step short of 2 s
    Add(levels, 100, -20.0f);
    Add(levels, 200, -60.0f);  // exactly 2 s
    Add(levels, 100, -20.0f);
    Add(levels, 80, -45.0f);   // at the threshold: not below it
    Add(levels, 100, -20.0f);
    Add(levels, 230, -70.0f);  // to the end
    const LoudnessMap map = MapOf(levels);
    const auto pauses = loudness::FindPauses(map, -45.0f, 2 * kRate);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].start, 449 * kStep);
    EXPECT_EQ(pauses[0].end, 649 * kStep);
    EXPECT_EQ(pauses[1].start, (levels.size() - 230) * kStep);
    EXPECT_EQ(pauses[1].end, map.samples);
    // Shorter ones count when asked for, the start and the end among them.
    EXPECT_EQ(loudness::FindPauses(map, -45.0f, kRate / 2).size(), 4u);
}

TEST(FindPauses, AShortLastStepEndsThePauseAtTheSongsEnd)
{
    std::vector<float> levels;
    Add(levels, 100, -20.0f);
    Add(levels, 300, -80.0f);
    const LoudnessMap map = MapOf(levels, 399 * kStep + 17);
    const auto pauses = loudness::FindPauses(map, -50.0f, kRate);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].end, map.samples);
}

struct ThresholdCase {
    const char* name;
    float floorDb;          // the level between the sounds
    float soundDb;
    float digitalLeadIn;    // seconds of digital silence in front (0: none)
    float expectLow, expectHigh;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

// Speech-like sound (syllables with short gaps at the floor), pauses of 3 s
// at the floor; the threshold lies above the floor and below the sound.
TEST_P(Threshold, LiesBetweenTheFloorAndTheSound)
{
    const ThresholdCase& c = GetParam();
    std::vector<float> levels;
    Add(levels, std::size_t(c.digitalLeadIn * 100), loudness::kSilenceDb);
    for (int part = 0; part < 8; ++part) {
        for (int syllable = 0; syllable < 60; ++syllable) {
            Add(levels, 18, c.soundDb + float(syllable % 7) - 3.0f);
            Add(levels, 6, c.floorDb + float(syllable % 3) * 0.5f);
        }
        Add(levels, 300, c.floorDb + 0.7f);
    }
    const auto chosen = loudness::ChooseThreshold(MapOf(levels), 2 * kRate);
    EXPECT_GE(chosen.thresholdDb, c.expectLow);
    EXPECT_LE(chosen.thresholdDb, c.expectHigh);
    EXPECT_NEAR(chosen.floorDb, c.floorDb, 1.0f);
    // And so the pauses are found, each of them.
    EXPECT_EQ(loudness::FindPauses(MapOf(levels), chosen.thresholdDb, 2 * kRate).size(),
              8u + (c.digitalLeadIn >= 2 ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Floors, Threshold,
                         ::testing::Values(ThresholdCase{"clean", -65.0f, -20.0f, 0.0f, -64.0f, -55.0f},
                                           ThresholdCase{"hiss", -40.0f, -20.0f, 0.0f, -39.0f, -31.0f},
                                           // A silent lead-in must not hide the hiss between tracks.
                                           ThresholdCase{"hiss_after_silence", -40.0f, -20.0f, 3.0f, -39.0f, -31.0f},
                                           // A floor close to the sound: half-way, not 6 dB up.
                                           ThresholdCase{"close", -30.0f, -22.0f, 0.0f, -29.9f, -24.3f}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Threshold, OfDigitalSilenceAlone)
{
    std::vector<float> levels;
    Add(levels, 500, loudness::kSilenceDb);
    EXPECT_EQ(loudness::ChooseThreshold(MapOf(levels), 2 * kRate).thresholdDb,
              loudness::kSilenceDb + loudness::kThresholdMarginDb);
}

}  // namespace
