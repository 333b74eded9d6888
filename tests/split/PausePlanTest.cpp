// Where splits and trims go, on pauses and maps the test writes: the
// arithmetic alone, no audio.

#include <gtest/gtest.h>

#include <cmath>

#include "cue/Sheet.h"
#include "split/PausePlan.h"
#include "split/PlanSheet.h"

using loudness::LoudnessMap;
using loudness::Pause;
using Bounds = std::vector<std::uint64_t>;

namespace {

Pause PauseAt(std::uint64_t start, std::uint64_t end)
{
    Pause p;
    p.start = start;
    p.end = end;
    return p;
}

struct BoundaryCase {
    const char* name;
    std::vector<Pause> pauses;
    std::uint64_t leadIn;
    Bounds expected;
};

class PauseBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(PauseBoundaries, LieInsideEachPauseBetweenSounds)
{
    const BoundaryCase& c = GetParam();
    EXPECT_EQ(split::PauseBoundaries(c.pauses, 10000, c.leadIn), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseBoundaries,
    ::testing::Values(BoundaryCase{"middles", {PauseAt(1000, 2000), PauseAt(5000, 5801)}, 0, {1500, 5400}},
                      // A pause at the very start or end splits nothing off.
                      BoundaryCase{"start_and_end", {PauseAt(0, 900), PauseAt(4000, 5000), PauseAt(9000, 10000)}, 0,
                                   {4500}},
                      BoundaryCase{"lead_in", {PauseAt(1000, 3000), PauseAt(5000, 5400)}, 300, {2700, 5200}},
                      // A lead-in longer than the pause stops at its middle.
                      BoundaryCase{"lead_in_past_the_middle", {PauseAt(1000, 1200)}, 5000, {1100}},
                      BoundaryCase{"none", {}, 0, {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct JoinCase {
    const char* name;
    Bounds bounds;  // of parts in [0, 1000)
    std::uint64_t minPart;
    Bounds expected;
};

class JoinShortParts : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinShortParts, ToTheShorterNeighbourShortestFirst)
{
    const JoinCase& c = GetParam();
    EXPECT_EQ(split::JoinShortParts(c.bounds, 1000, c.minPart), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinShortParts,
    ::testing::Values(JoinCase{"all_long_enough", {300, 600}, 300, {300, 600}},
                      // [0,300) [300,350) [350,1000): the short one joins the one before.
                      JoinCase{"to_the_shorter_neighbour", {300, 350}, 100, {350}},
                      JoinCase{"after_when_that_is_shorter", {600, 650}, 100, {600}},
                      JoinCase{"tie_goes_before", {100, 130, 230}, 50, {130, 230}},
                      JoinCase{"first_part", {50, 500}, 100, {500}},
                      JoinCase{"last_part", {500, 960}, 100, {500}},
                      // Joined parts that are still short join again.
                      JoinCase{"cascade", {100, 200, 300, 400}, 350, {400}},
                      JoinCase{"down_to_one", {100, 200}, 5000, {}}),
    [](const auto& row) { return std::string(row.param.name); });

constexpr int kRate = 44100;
constexpr std::uint64_t kStep = 441;

// A map at kRate of `seconds` of sound at -20 dBFS with quiet runs of
// {start second, length in seconds, level}.
struct Quiet {
    double start, length;
    float db;
};
LoudnessMap MapWith(double seconds, const std::vector<Quiet>& quiet)
{
    LoudnessMap map;
    map.sampleRate = kRate;
    map.channels = 2;
    map.steps.assign(std::size_t(seconds * 100), {-20.0f, -20.0f});
    map.samples = map.steps.size() * kStep;
    for (const Quiet& q : quiet)
        for (std::size_t i = std::size_t(q.start * 100); i < std::size_t((q.start + q.length) * 100); ++i)
            map.steps[i] = {q.db, q.db};
    return map;
}

std::uint64_t Seconds(double s)
{
    return std::uint64_t(std::llround(s * kRate));
}

TEST(EveryBoundaries, MoveToTheDeepestPauseNearby)
{
    // Every 60 s, within 6 s: at 57 s a pause of 0.5 s at -60, at 62 s a
    // deeper one at -70 (taken); near 120 s nothing (the point itself); near
    // 180 s a run too short to be a gap between sentences (left alone).
    const LoudnessMap map = MapWith(200.0, {{57.0, 0.5, -60}, {62.0, 0.3, -70}, {179.0, 0.1, -80}});
    const Bounds bounds = split::EveryBoundaries(map, Seconds(60), Seconds(6), -45.0f);
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_EQ(bounds[0], Seconds(62.15));
    EXPECT_EQ(bounds[1], Seconds(122.15));  // 60 s after the moved boundary
    EXPECT_EQ(bounds[2], Seconds(182.15));
}

TEST(EveryBoundaries, EqualDepthsGoToTheLongerThenTheNearer)
{
    const LoudnessMap longer = MapWith(100.0, {{55.0, 0.4, -60}, {63.0, 1.0, -60}});
    EXPECT_EQ(split::EveryBoundaries(longer, Seconds(60), Seconds(6), -45.0f).front(), Seconds(63.5));
    const LoudnessMap nearer = MapWith(100.0, {{55.0, 0.4, -60}, {61.0, 0.4, -60}});
    EXPECT_EQ(split::EveryBoundaries(nearer, Seconds(60), Seconds(6), -45.0f).front(), Seconds(61.2));
}

TEST(EveryBoundaries, ALastPartUnderASecondJoinsTheOneBefore)
{
    EXPECT_EQ(split::EveryBoundaries(MapWith(30.5, {}), Seconds(10), 0, -45.0f), (Bounds{Seconds(10), Seconds(20)}));
    EXPECT_EQ(split::EveryBoundaries(MapWith(31.5, {}), Seconds(10), 0, -45.0f),
              (Bounds{Seconds(10), Seconds(20), Seconds(30)}));
    EXPECT_TRUE(split::EveryBoundaries(MapWith(9.0, {}), Seconds(10), 0, -45.0f).empty());
}

TEST(AudibleSpan, FromTheFirstToTheLastAudibleStepWithAMargin)
{
    const LoudnessMap map = MapWith(20.0, {{0.0, 3.0, -70}, {8.0, 2.0, -70}, {16.0, 4.0, -70}});
    const auto all = split::AudibleSpan(map, {0, map.samples}, -45.0f, Seconds(0.2));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->from, Seconds(2.8));
    EXPECT_EQ(all->to, Seconds(16.2));
    // Inside a cut that starts in the sound: kept from the cut's start.
    const auto inside = split::AudibleSpan(map, {Seconds(5), Seconds(9)}, -45.0f, Seconds(0.2));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->from, Seconds(5));
    EXPECT_EQ(inside->to, Seconds(8.2));
    EXPECT_FALSE(split::AudibleSpan(map, {Seconds(8.1), Seconds(9.9)}, -45.0f, Seconds(0.2)));
}

// The printed plan reads back as a sheet whose tracks start where the plan
// said, each to the sample.
TEST(PlanSheet, ReadsBackAsTheSameTracks)
{
    std::vector<split::TrackCut> tracks(3);
    const std::uint64_t starts[] = {0, 1234567, 9876543};
    for (std::size_t i = 0; i < 3; ++i) {
        tracks[i].source = "/music/live \"set\".mp3";
        tracks[i].sampleRate = 44100;
        tracks[i].startSample = starts[i];
        tracks[i].title = "live \"set\"";
    }
    const std::string sheet = split::PlanSheet(tracks);
    EXPECT_EQ(sheet.find("/music"), std::string::npos) << "the FILE is the file's name: the sheet lies beside it";
    const cue::SheetResult read = cue::ParseSheet(sheet);
    ASSERT_TRUE(read.Ok()) << read.Error() << "\n" << sheet;
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].name, "live 'set'.mp3");
    ASSERT_EQ(read->tracks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const cue::SheetTrack& t = read->tracks[i];
        EXPECT_EQ(t.startSample, starts[i]);
        EXPECT_EQ(t.start, split::SampleToCdFrames(starts[i], 44100));
        // The INDEX alone is within half a CD frame.
        const std::uint64_t atIndex = cue::CdFramesToSample(t.start, 44100);
        EXPECT_LE(atIndex > starts[i] ? atIndex - starts[i] : starts[i] - atIndex, 294u);
        EXPECT_EQ(t.title, "live 'set'");
    }
}

}  // namespace
