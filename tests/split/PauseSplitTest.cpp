// orvikta-cut's modes that listen to the song, run as users run them, on
// recordings the test lays out with pauses at known samples: the parts lie
// between the pauses and tile the source in both decoders; the printed plan
// is the split, and --cue splits by it alike; trims, the loudness lines,
// the progress line, the refusals and an interrupt.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AlbumFixture.h"
#include "Recording.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The START_SAMPLE lines of a printed plan.
std::vector<std::uint64_t> PlannedStarts(const std::string& sheet)
{
    std::vector<std::uint64_t> starts;
    const std::string key = "REM START_SAMPLE ";
    for (std::size_t at = sheet.find(key); at != std::string::npos; at = sheet.find(key, at + 1))
        starts.push_back(std::stoull(sheet.substr(at + key.size())));
    return starts;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whether text has the shape of pattern, where '#' stands for one digit, '*'
// for one or more, and every other character for itself.
bool HasShape(const std::string& text, const std::string& pattern)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t t = 0;
    for (const char p : pattern) {
        if (p == '*') {
            if (t >= text.size() || !digit(text[t]))
                return false;
            while (t < text.size() && digit(text[t]))
                ++t;
        } else if (t >= text.size() || (p == '#' ? !digit(text[t]) : text[t] != p)) {
            return false;
        } else {
            ++t;
        }
    }
    return t == text.size();
}

std::vector<std::uint64_t> Lengths(const std::vector<std::uint64_t>& starts, std::uint64_t total)
{
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i < starts.size(); ++i)
        lengths.push_back((i + 1 < starts.size() ? starts[i + 1] : total) - starts[i]);
    return lengths;
}

AlbumSource Decoded(const std::string& path, int rate)
{
    AlbumSource source;
    source.path = path;
    source.rate = rate;
    const auto f = DecodeWithFfmpeg(path);
    const auto m = DecodeWithMpg123(path);
    EXPECT_TRUE(f && m) << path << " does not decode";
    if (f)
        source.ffmpeg = *f;
    if (m)
        source.mpg123 = *m;
    return source;
}

std::vector<std::string> PathsIn(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const std::string& name : FilesIn(folder))
        paths.push_back(folder + "/" + name);
    return paths;
}

struct SplitCase {
    const char* name;
    double floorDb;
    std::vector<Segment> segments;
    std::string options;
    // Which Quiet segments must hold a boundary (by their order among them).
    std::vector<std::size_t> splitPauses;
};

class PauseSplit : public ::testing::TestWithParam<SplitCase> {};

// The plan first (--dry-run), then the split itself: the same boundaries,
// each inside its pause, parts that tile the source.
TEST_P(PauseSplit, PartsLieBetweenThePausesAndTileTheSource)
{
    const SplitCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "talk.mp3";
    RecordingParams params;
    params.floorDb = c.floorDb;
    params.segments = c.segments;
    const Recording recording = WriteRecording(path, params);

    const RunOutput plan = RunCut("--split-silence " + c.options + " --dry-run " + ShellQuote(path) + " " +
                                  ShellQuote(dir / "parts"));
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_FALSE(fs::exists(dir / "parts")) << "a dry run writes nothing";
    const std::vector<std::uint64_t> starts = PlannedStarts(plan.out);
    ASSERT_EQ(starts.size(), c.splitPauses.size() + 1) << plan.out << plan.err;
    EXPECT_EQ(starts[0], 0u);
    for (std::size_t i = 0; i < c.splitPauses.size(); ++i) {
        const auto [from, to] = recording.quiet.at(c.splitPauses[i]);
        EXPECT_GT(starts[i + 1], from) << "boundary " << i + 1;
        EXPECT_LT(starts[i + 1], to) << "boundary " << i + 1;
    }

    const RunOutput run = RunCut("--split-silence " + c.options + " " + ShellQuote(path) + " " +
                                 ShellQuote(dir / "parts"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> names = FilesIn(dir / "parts");
    ASSERT_EQ(names.size(), starts.size());
    EXPECT_EQ(names.front(), "01 - talk.mp3");
    // One progress line per part.
    char last[16];
    std::snprintf(last, sizeof last, "%02zu/%02zu  ", starts.size(), starts.size());
    EXPECT_NE(run.err.find(last), std::string::npos) << run.err;
    ExpectTracksTile(PathsIn(dir / "parts"), Decoded(path, 44100), Lengths(starts, recording.samples));
    std::string track;
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=track -of csv=p=0 " +
                             ShellQuote(dir / ("parts/" + names.back())),
                         &track),
              0);
    EXPECT_EQ(track, std::to_string(starts.size()) + "/" + std::to_string(starts.size()) + "\n");
}

// Speech-like sound with gaps of a sentence (under the 2 s a pause needs).
std::vector<Segment> Talk(double seconds)
{
    std::vector<Segment> talk;
    for (double done = 0.0; done < seconds; done += 3.0) {
        talk.push_back(Sound(2.2));
        talk.push_back(Pause(0.8));
    }
    talk.back() = Sound(1.0);
    return talk;
}

std::vector<Segment> Join(std::initializer_list<std::vector<Segment>> parts)
{
    std::vector<Segment> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Quiet segments are numbered in order, the sentence gaps among them:
// Talk(6) holds one, Talk(9) two, Talk(3) none.
INSTANTIATE_TEST_SUITE_P(
    Recordings, PauseSplit,
    ::testing::Values(
        SplitCase{"clean_floor", -65.0, Join({Talk(6), {Pause(3.0)}, Talk(9), {Pause(2.5)}, Talk(6)}), "", {1, 4}},
        SplitCase{"hissy_floor", -40.0, Join({Talk(6), {Pause(3.0)}, Talk(9), {Pause(2.5)}, Talk(6)}), "", {1, 4}},
        SplitCase{"digital_silence", -200.0, Join({Talk(6), {Pause(2.4)}, Talk(6)}), "", {1}},
        // Quiet at the very start and end splits nothing off.
        SplitCase{"pauses_at_both_ends", -50.0, Join({{Pause(2.5)}, Talk(6), {Pause(3.0)}, Talk(6), {Pause(3.5)}}),
                  "", {2}},
        SplitCase{"tones", -65.0,
                  {ToneOf(3.0, 440.0), Pause(2.1), ToneOf(2.0, 880.0, -30.0), Pause(4.0), ToneOf(3.0, 220.0)}, "",
                  {0, 1}},
        // A given threshold and a shorter pause: the sentence gaps split too.
        SplitCase{"given_threshold", -65.0, Join({Talk(6), {Pause(3.0)}, Talk(3)}),
                  "--threshold -50 --min-silence 0.7", {0, 1}},
        // The 2.5 s part between two pauses joins its shorter neighbour.
        SplitCase{"short_part_joins", -65.0,
                  Join({Talk(9), {Pause(2.2)}, {Sound(0.5)}, {Pause(2.2)}, Talk(6)}), "--min-track 4", {2}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PauseSplit, ALeadInPutsTheBoundaryNearThePausesEnd)
{
    TempDir dir;
    const std::string path = dir / "talk.mp3";
    RecordingParams params;
    params.segments = Join({Talk(6), {Pause(3.0)}, Talk(6)});
    const Recording recording = WriteRecording(path, params);
    const RunOutput plan = RunCut("--split-silence --lead-in 0.5 --dry-run " + ShellQuote(path) + " out");
    ASSERT_EQ(plan.status, 0) << plan.err;
    const auto starts = PlannedStarts(plan.out);
    ASSERT_EQ(starts.size(), 2u);
    const std::uint64_t pauseEnd = recording.quiet[1].second;
    // Half a second before the end the map found, which the encoder may
    // blur by a step or two.
    EXPECT_NEAR(double(starts[1]), double(pauseEnd) - 0.5 * 44100, 3 * 441.0);
}

TEST(EverySplit, MovesEachBoundaryIntoThePauseNearIt)
{
    TempDir dir;
    const std::string path = dir / "book.mp3";
    RecordingParams params;
    // Gaps at 9.0-9.8 s and 20.5-21.3 s; nothing near 30 s.
    params.segments = Join({{Sound(9.0)}, {Pause(0.8)}, {Sound(10.7)}, {Pause(0.8)}, {Sound(13.7)}});
    const Recording recording = WriteRecording(path, params);
    const RunOutput plan = RunCut("--split-every 10 --near-pause 2 --dry-run " + ShellQuote(path) + " out");
    ASSERT_EQ(plan.status, 0) << plan.err;
    const auto starts = PlannedStarts(plan.out);
    ASSERT_EQ(starts.size(), 4u) << plan.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GT(starts[i + 1], recording.quiet[i].first);
        EXPECT_LT(starts[i + 1], recording.quiet[i].second);
    }
    // No pause within 2 s of 10 s after the second boundary: that point.
    EXPECT_EQ(starts[3], starts[2] + 441000u);
    const RunOutput run = RunCut("--split-every 10 --near-pause 2 " + ShellQuote(path) + " " + ShellQuote(dir / "p"));
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectTracksTile(PathsIn(dir / "p"), Decoded(path, 44100), Lengths(starts, recording.samples));
}

// A printed plan, saved beside the source and split by --cue, gives the
// same tracks; --cue and --split-at print their plans too.
TEST(DryRun, ThePrintedPlanSplitByCueGivesTheSameTracks)
{
    TempDir dir;
    const std::string path = dir / "talk.mp3";
    RecordingParams params;
    params.segments = Join({Talk(6), {Pause(3.0)}, Talk(6), {Pause(2.5)}, Talk(3)});
    WriteRecording(path, params);
    const RunOutput plan = RunCut("--split-silence --dry-run " + ShellQuote(path) + " out");
    ASSERT_EQ(plan.status, 0) << plan.err;
    WriteBytes(dir / "plan.cue", plan.out);
    ASSERT_EQ(RunCut("--split-silence " + ShellQuote(path) + " " + ShellQuote(dir / "direct")).status, 0);
    const RunOutput byCue = RunCut("--cue " + ShellQuote(dir / "plan.cue") + " " + ShellQuote(dir / "bycue"));
    ASSERT_EQ(byCue.status, 0) << byCue.err;
    ASSERT_EQ(FilesIn(dir / "direct"), FilesIn(dir / "bycue"));
    for (const std::string& name : FilesIn(dir / "direct")) {
        const auto a = DecodeWithFfmpeg(dir / ("direct/" + name));
        const auto b = DecodeWithFfmpeg(dir / ("bycue/" + name));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->samples == b->samples) << name;
    }
    // --cue's own plan of that sheet is the sheet again.
    const RunOutput again = RunCut("--cue " + ShellQuote(dir / "plan.cue") + " --dry-run " + ShellQuote(dir / "x"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(PlannedStarts(again.out), PlannedStarts(plan.out));
    const RunOutput at = RunCut("--split-at 4.5,9 --dry-run " + ShellQuote(path) + " " + ShellQuote(dir / "y"));
    ASSERT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(PlannedStarts(at.out), (std::vector<std::uint64_t>{0, 198450, 396900}));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "y"));
}

struct TrimCase {
    const char* name;
    std::string mode;  // the options before INPUT
    std::string start, end;
};

class TrimSilence : public ::testing::TestWithParam<TrimCase> {};

// 2 s of quiet, 5 s of tone, 3 s of quiet: the exact cut keeps the tone
// and 0.2 s on either side, fades or not.
TEST_P(TrimSilence, KeepsTheAudiblePartWithItsMargin)
{
    const TrimCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "take.mp3";
    RecordingParams params;
    params.segments = {Pause(2.0), ToneOf(5.0, 440.0, -18.0), Pause(3.0)};
    WriteRecording(path, params);
    const std::string out = dir / "trimmed.mp3";
    const RunOutput run = RunCut(c.mode + " " + ShellQuote(path) + " " + c.start + " " + c.end + " " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("trimmed to 0:01.8"), std::string::npos) << run.err;
    const auto decoded = DecodeWithFfmpeg(out);
    ASSERT_TRUE(decoded);
    const double seconds = double(decoded->samples.size() / 2) / 44100.0;
    EXPECT_NEAR(seconds, 5.4, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Modes, TrimSilence,
                         ::testing::Values(TrimCase{"exact", "--exact --trim-silence", "0", "10"},
                                           TrimCase{"fades", "--exact --trim-silence --fade-in 0.5 --fade-out 1", "0",
                                                    "10"},
                                           TrimCase{"given_threshold", "--exact --threshold -40 --trim-silence", "0",
                                                    "10"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoudnessInfo, PrintsTheFiguresAndThePausesOnePerLine)
{
    TempDir dir;
    const std::string path = dir / "talk.mp3";
    RecordingParams params;
    params.segments = Join({Talk(6), {Pause(3.0)}, Talk(6)});
    WriteRecording(path, params);
    const RunOutput run = RunCut("--info --loudness " + ShellQuote(path));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HasShape(run.out, "integrated_lufs=-*.##\n"
                                  "loudness_range_lu=*.##\n"
                                  "sample_peak_dbfs=-*.##\n"
                                  "true_peak_dbtp=-*.##\n"
                                  "pause_threshold_dbfs=-*.# (auto)\n"
                                  "pause=0:0#.### 0:0#.###\n"))
        << run.out;
    // The pause is heard from 6 s to 9 s; its edges may fall a little inside.
    const std::size_t pause = run.out.find("pause=0:0");
    ASSERT_NE(pause, std::string::npos) << run.out;
    EXPECT_NE(std::string("56").find(run.out[pause + 9]), std::string::npos) << run.out;
    EXPECT_NE(std::string("89").find(run.out[pause + 18]), std::string::npos) << run.out;
}

struct RefusalCase {
    const char* name;
    std::string arguments;  // INPUT is {in}, OUTDIR {out}
    std::string message;    // a part of the one line
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneLineExitOneNothingWritten)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "steady.mp3";
    RecordingParams params;
    params.segments = {ToneOf(6.0, 440.0)};
    WriteRecording(path, params);
    WriteBytes(dir / "damaged.mp3", std::string(5000, '\x55'));
    std::string arguments = ReplaceAll(c.arguments, "{in}", ShellQuote(path));
    arguments = ReplaceAll(arguments, "{bad}", ShellQuote(dir / "damaged.mp3"));
    arguments = ReplaceAll(arguments, "{out}", ShellQuote(dir / "out"));
    const RunOutput run = RunCut(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    std::string last = run.err;
    if (const std::size_t note = last.rfind("orvikta-cut: threshold", 0); note == 0)
        last = last.substr(last.find('\n') + 1);
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusal,
    ::testing::Values(
        RefusalCase{"no_pause", "--split-silence {in} {out}",
                    "no pause of at least 2.0 s below -"},
        RefusalCase{"no_pause_given", "--split-silence --threshold -50 --min-silence 1.5 {in} {out}",
                    "no pause of at least 1.5 s below -50.0 dBFS (given) in "},
        RefusalCase{"threshold_word", "--split-silence --threshold loud {in} {out}", "--threshold takes a level"},
        RefusalCase{"threshold_positive", "--split-silence --threshold 3 {in} {out}", "--threshold takes a level"},
        RefusalCase{"threshold_too_low", "--split-silence --threshold -130 {in} {out}", "--threshold takes a level"},
        RefusalCase{"min_silence_zero", "--split-silence --min-silence 0 {in} {out}", "--min-silence takes seconds"},
        RefusalCase{"min_track_word", "--split-silence --min-track long {in} {out}", "--min-track takes seconds"},
        RefusalCase{"every_too_short", "--split-every 0.5 {in} {out}", "--split-every takes a length"},
        RefusalCase{"every_too_long", "--split-every 10 {in} {out}", "nothing to split"},
        RefusalCase{"near_pause_too_far", "--split-every 4 --near-pause 2 {in} {out}", "--near-pause must be under"},
        RefusalCase{"damaged", "--split-silence {bad} {out}", "damaged.mp3"},
        RefusalCase{"damaged_info", "--info --loudness {bad}", "damaged.mp3"},
        RefusalCase{"trim_nothing_audible", "--exact --trim-silence --threshold -1 {in} 1 2 {out}",
                    "reaches -1.0 dBFS (given)"}),
    [](const auto& row) { return std::string(row.param.name); });

// On a terminal the measuring shows one line that rewrites itself; in a
// file or a pipe nothing of the kind.
TEST(Progress, OnATerminalOnly)
{
    TempDir dir;
    const std::string path = dir / "talk.mp3";
    RecordingParams params;
    params.segments = Join({Talk(9), {Pause(3.0)}, Talk(9)});
    WriteRecording(path, params);
    std::string terminal;
    ASSERT_EQ(RunCommand("script -qec " +
                             ShellQuote(ShellQuote(ORVIKTA_CUT) + " --split-silence --dry-run " + ShellQuote(path) +
                                        " out 2>&1 >/dev/null") +
                             " /dev/null",
                         &terminal),
              0);
    EXPECT_NE(terminal.find("\rmeasuring 100%"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
    const RunOutput piped = RunCut("--split-silence --dry-run " + ShellQuote(path) + " out");
    EXPECT_EQ(piped.err.find("measuring"), std::string::npos) << piped.err;
}

// Ctrl-C while a long recording is measured ends the run at once: exit 1,
// one line, nothing written.
TEST(Interrupt, StopsTheMeasuringLeavingNothing)
{
    TempDir dir;
    const std::string one = dir / "one.mp3";
    RecordingParams params;
    params.rate = 22050;
    params.channels = 1;
    params.segments = Join({Talk(30), {Pause(3.0)}, Talk(30)});
    WriteRecording(one, params, {"-b", "32", "-m", "m"});
    // Files joined end to end: an hour and more, made in a moment.
    const auto song = ReadBytes(one);
    std::vector<unsigned char> joined;
    for (int i = 0; i < 60; ++i)
        joined.insert(joined.end(), song.begin(), song.end());
    WriteBytes(dir / "long.mp3", joined);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        const std::string err = dir / "err";
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        const std::string in = dir / "long.mp3", out = dir / "parts";
        ::execl(ORVIKTA_CUT, ORVIKTA_CUT, "--split-silence", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(400 * 1000);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<unsigned char> bytes = ReadBytes(dir / "err");
    const std::string err(bytes.begin(), bytes.end());
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "parts"));
}

}  // namespace
