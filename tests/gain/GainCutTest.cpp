// --gain and --normalize joined to cuts and splits: made in the cut's own
// pass, the cut decodes to the source's samples scaled by the steps (ffmpeg,
// floating point), fades still shape it, and a split's tracks laid end to
// end are the source at the new level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "GainSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStepDb = 1.5051499783199060;

std::string Db(int steps)
{
    return std::to_string(steps * kStepDb);
}

// Largest difference between `gained` and `plain` scaled by 2^(steps/4),
// in 16-bit steps; the same count of samples is expected.
double LargestScaledDifference(const std::vector<float>& gained, const std::vector<float>& plain, int steps)
{
    EXPECT_EQ(gained.size(), plain.size());
    const double scale = std::exp2(steps / 4.0);
    double largest = 0;
    for (std::size_t i = 0; i < std::min(gained.size(), plain.size()); ++i)
        largest = std::max(largest, std::fabs(gained[i] - plain[i] * scale) * 32768);
    return largest;
}

// The same field changes as the steps make them, and no other.
void ExpectGainsMovedBy(const std::string& gained, const std::string& plain, int steps)
{
    const auto a = GlobalGains(gained), b = GlobalGains(plain);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int sum = b[i] + steps;
        const int expected = b[i] == 0 && steps > 0 ? 0 : std::clamp(sum, 0, 255);
        ASSERT_EQ(a[i], expected) << "field " << i;
    }
}

struct Case {
    const char* kind;
    int steps;
};

class ExactCutWithGain : public ::testing::TestWithParam<Case> {};

TEST_P(ExactCutWithGain, DecodesToTheSourceScaledByTheSteps)
{
    const Case c = GetParam();
    TempDir dir;
    const std::string plain = dir / "plain.mp3", gained = dir / "gained.mp3";
    const std::string song = SongPath(c.kind);
    ASSERT_EQ(RunCut({"--exact", song, "0.5", "3.25", plain}).status, 0);
    const CutRun run = RunCut({"--exact", "--gain", Db(c.steps), "--allow-clip", "--verify", song, "0.5", "3.25", gained});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectGainsMovedBy(gained, plain, c.steps);
    // ffmpeg's floating-point decoder scales through its own tables: a
    // fraction of a 16-bit step apart, where one step too many or too few
    // would be a fifth of the signal.
    EXPECT_LT(LargestScaledDifference(FfmpegFloats(gained), FfmpegFloats(plain), c.steps), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Songs, ExactCutWithGain,
                         ::testing::Values(Case{"cbr128", -5}, Case{"vbr", 3}, Case{"mono", -2}, Case{"crc", 4},
                                           Case{"mpeg2", -3}, Case{"mpeg25_mono", 2}),
                         [](const auto& param) { return std::string(param.param.kind); });

// The fades shape the gained sound: between them the cut is the source at
// the new level, and the fades' own check (silence at the edges, a level
// that only rises and falls) passes against the source at that level.
TEST(ExactCutWithGain, FadesShapeTheGainedSound)
{
    TempDir dir;
    const std::string plain = dir / "plain.mp3", both = dir / "both.mp3";
    const std::string song = SongPath("cbr128");
    ASSERT_EQ(RunCut({"--exact", "--fade-in", "0.5", "--fade-out", "0.5", song, "0.5", "3.5", plain}).status, 0);
    const CutRun run = RunCut({"--exact", "--gain", Db(-4), "--fade-in", "0.5", "--fade-out", "0.5", "--verify", song,
                               "0.5", "3.5", both});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto a = FfmpegFloats(both), b = FfmpegFloats(plain);
    ASSERT_EQ(a.size(), b.size());
    // The middle second, well clear of both fades.
    const std::size_t from = 2 * 44100, to = 3 * 44100;
    const std::vector<float> middleA(a.begin() + long(from), a.begin() + long(to)),
        middleB(b.begin() + long(from), b.begin() + long(to));
    EXPECT_LT(LargestScaledDifference(middleA, middleB, -4), 0.5);
}

// The guard looks at the cut's own samples: a quiet verse before a loud
// chorus takes the steps the verse allows, which the whole song would not.
TEST(ExactCutWithGain, TheClipGuardLooksAtTheCutAlone)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 2000;
    tone.amplitude = 0.05;
    auto pcm = MakeTonePcm(tone);
    tone.amplitude = 0.9;
    const auto chorus = MakeTonePcm(tone);
    pcm.insert(pcm.end(), chorus.begin(), chorus.end());
    WriteWav(dir / "song.wav", pcm, 44100, 2);
    EncodeMp3(dir / "song.wav", dir / "song.mp3", {"-b", "128"});
    const std::string out = dir / "verse.mp3";
    const CutRun run = RunCut({"--exact", "--gain", "60", dir / "song.mp3", "0.2", "1.5", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("lowered from +40 steps"), std::string::npos) << run.err;
    const double peak = FfmpegPeak(out);
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak * std::exp2(0.25), 1.0) << "one more step would not have clipped";
}

TEST(SplitWithGain, TheTracksLaidEndToEndAreTheSourceAtTheNewLevel)
{
    TempDir dir;
    const std::string song = SongPath("vbr");
    const std::string parts = dir / "parts";
    const CutRun run = RunCut({"--split-at", "1.3,2.7", "--gain", Db(-3), song, parts});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("-3 steps (-4.52 dB) to every track"), std::string::npos) << run.err;
    std::vector<float> joined;
    for (const char* name : {"01 - vbr.mp3", "02 - vbr.mp3", "03 - vbr.mp3"}) {
        const auto track = FfmpegFloats(parts + "/" + name);
        joined.insert(joined.end(), track.begin(), track.end());
    }
    EXPECT_LT(LargestScaledDifference(joined, FfmpegFloats(song), -3), 2.0);
}

// --normalize --album moves every track by one step count, from the tracks
// gated together: here the whole song, so the song reaches the target.
TEST(SplitWithGain, AnAlbumIsNormalisedAsOne)
{
    TempDir dir;
    const std::string song = SongPath("cbr128");
    const std::string parts = dir / "parts";
    const CutRun run = RunCut({"--split-at", "1,2.5", "--normalize", "--album", "--target", "-20", song, parts});
    ASSERT_EQ(run.status, 0) << run.err;
    // "-5 steps (-7.53 dB) to every track": the tracks together are the song.
    const std::size_t line = run.err.find(" to every track");
    ASSERT_NE(line, std::string::npos) << run.err;
    const int steps = std::stoi(run.err.substr(run.err.rfind("orvikta-cut: ", line) + 13));
    const double after = FfmpegLoudness(song).integrated + steps * kStepDb;
    EXPECT_NEAR(after, -20, kStepDb / 2 + 0.1) << run.err;
    std::vector<float> joined;
    for (const char* name : {"01 - cbr128.mp3", "02 - cbr128.mp3", "03 - cbr128.mp3"}) {
        const auto track = FfmpegFloats(parts + "/" + name);
        joined.insert(joined.end(), track.begin(), track.end());
    }
    EXPECT_LT(LargestScaledDifference(joined, FfmpegFloats(song), steps), 2.0);
}

TEST(ExactCutWithNormalize, ReachesTheTargetWithinHalfAStep)
{
    TempDir dir;
    const std::string out = dir / "out.mp3";
    const CutRun run = RunCut({"--exact", "--normalize", "--target", "-23", SongPath("mono"), "0.5", "3.5", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(FfmpegLoudness(out).integrated, -23, kStepDb / 2 + 0.1) << run.err;
}

TEST(CutWithGain, RefusedWhereItCannotJoin)
{
    TempDir dir;
    const std::string song = SongPath("cbr128");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--proportional", "--gain", "3", song, "1", "2", dir / "a.mp3"},
             {"--replaygain", "--gain", "3", song, dir.path()},
             {"--exact", "--gain", "3", "--in-place", song, "1", "2", dir / "a.mp3"}}) {
        const CutRun run = RunCut(args);
        EXPECT_EQ(run.status, 2) << args[0] << run.err;
        EXPECT_FALSE(fs::exists(dir / "a.mp3"));
    }
    const CutRun notANumber = RunCut({"--exact", "--gain", "loud", song, "1", "2", dir / "a.mp3"});
    EXPECT_EQ(notANumber.status, 1);
    EXPECT_NE(notANumber.err.find("takes decibels"), std::string::npos) << notANumber.err;
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
}

}  // namespace
