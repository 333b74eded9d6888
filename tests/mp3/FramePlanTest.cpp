#include <gtest/gtest.h>

#include "mp3/FramePlan.h"

namespace {

// The frames and trims of a cut, from raw positions in the decoded stream.
struct PlanRow {
    const char* name;
    std::uint64_t rawStart, rawEnd, samplesPerFrame;
    mp3::FramePlan want;
};

// In order: firstWanted, lastWanted, firstKept, leadIn, audioFrames, encoderDelay, padding.
const PlanRow kRows[] = {
    // From the first decoded sample: no real lead-in frame before frame 0.
    {"FromTheVeryStart", 0, 1152 * 10, 1152, {0, 9, 0, 1, 11, 1152 - 529, 529}},
    // A LAME file's first played sample (delay 576 + 529) sits in frame 0.
    {"FirstPlayedSample", 1105, 1105 + 44100, 1152, {0, 39, 0, 1, 41, 1152 + 1105 - 529, 41 * 1152 - (1152 + 1105 - 529) - 44100}},
    // Mid-stream, MPEG-1: the built frame and one real lead-in frame.
    {"MidStreamMpeg1", 1152 * 100 + 7, 1152 * 200, 1152, {100, 199, 99, 2, 102, 2 * 1152 + 7 - 529, 102 * 1152 - (2 * 1152 + 7 - 529) - (1152 * 100 - 7)}},
    // MPEG-2/2.5: granules of one per frame, so two real lead-in frames.
    {"MidStreamMpeg2", 576 * 50 + 575, 576 * 60 + 1, 576, {50, 60, 48, 3, 14, 3 * 576 + 575 - 529, 14 * 576 - (3 * 576 + 575 - 529) - (576 * 10 - 574)}},
    // One frame of MPEG-2 in: only one real frame exists before it.
    {"SecondFrameMpeg2", 576 + 10, 576 * 3, 576, {1, 2, 0, 2, 4, 2 * 576 + 10 - 529, 4 * 576 - (2 * 576 + 10 - 529) - (576 * 2 - 10)}},
    // The cut ends on a frame's last sample: no padding frame after it.
    {"EndsOnAFrameEdge", 1152 * 5, 1152 * 8, 1152, {5, 7, 4, 2, 5, 2 * 1152 - 529, 529}},
};

class FramePlanTest : public ::testing::TestWithParam<PlanRow> {};

TEST_P(FramePlanTest, KeepsTheFramesThatHoldTheCutAndTrimsToIt)
{
    const PlanRow& row = GetParam();
    const mp3::FramePlan got = mp3::PlanFrames(row.rawStart, row.rawEnd, row.samplesPerFrame);
    EXPECT_EQ(got.firstWanted, row.want.firstWanted);
    EXPECT_EQ(got.lastWanted, row.want.lastWanted);
    EXPECT_EQ(got.firstKept, row.want.firstKept);
    EXPECT_EQ(got.leadIn, row.want.leadIn);
    EXPECT_EQ(got.audioFrames, row.want.audioFrames);
    EXPECT_EQ(got.encoderDelay, row.want.encoderDelay);
    EXPECT_EQ(got.padding, row.want.padding);
    // What a gapless decoder plays of it is exactly the cut, and the trims fit the LAME tag.
    EXPECT_EQ(got.audioFrames * row.samplesPerFrame - got.encoderDelay - got.padding, row.rawEnd - row.rawStart);
    EXPECT_LE(got.encoderDelay, 4095u);
    EXPECT_LE(got.padding, 4095u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, FramePlanTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
