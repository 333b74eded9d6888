// orvikta-cut --gain and --undo-gain end to end: the frames against the
// long-standing tool's (mp3gain, run on copies), exact undo, the clip guard,
// and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "GainSupport.h"
#include "TestSupport.h"
#include "mp3/FrameHeader.h"
#include "mp3/SideInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStepDb = 1.5051499783199060;

// Decibels that round to `steps` (40 steps is just over 60 dB, the most asked).
std::string Db(int steps)
{
    return std::to_string(std::clamp(steps * kStepDb, -60.0, 60.0));
}

struct Case {
    const char* kind;
    int steps;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.kind) + (info.param.steps < 0 ? "_minus" : "_plus") +
           std::to_string(std::abs(info.param.steps));
}

class AgainstOldTool : public ::testing::TestWithParam<Case> {
protected:
    TempDir m_dir;
};

// The same steps give the same frames: every frame after the first (the
// Info frame, whose LAME tag only this program renews) byte for byte.
TEST_P(AgainstOldTool, GivesTheSameFrames)
{
    const Case c = GetParam();
    const std::string source = SongPath(c.kind);
    const std::string theirs = CopyTo(source, m_dir / "theirs.mp3");
    ASSERT_EQ(RunOldTool({"-c", "-g", std::to_string(c.steps)}, theirs), 0);
    const std::string ours = m_dir / "ours.mp3";
    const CutRun run = RunCut({"--gain", Db(c.steps), "--allow-clip", source, ours});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ours + "\n");
    const auto expected = FramesAfterFirst(theirs);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected, FramesAfterFirst(source)) << "the tool changed nothing";
    EXPECT_TRUE(FramesAfterFirst(ours) == expected);
}

INSTANTIATE_TEST_SUITE_P(Songs, AgainstOldTool,
                         ::testing::Values(Case{"cbr128", 3}, Case{"cbr128", -5}, Case{"vbr", 4}, Case{"vbr", -2},
                                           Case{"mono", 3}, Case{"tone_joint", 6}, Case{"tone_joint", -6},
                                           Case{"crc", 3}, Case{"crc", -4}, Case{"mpeg2", 5}, Case{"mpeg2", -3},
                                           Case{"mpeg25_mono", 2}, Case{"noinfo", 3}),
                         CaseName);

// A frame that junk follows is still a frame where the one before it ends,
// as the decoders play it: it is changed too, as the old tool changes it.
TEST(JunkAfterAFrame, TheFrameBeforeItIsChangedToo)
{
    TempDir dir;
    const std::vector<unsigned char> song = ReadBytes(SongPath("cbr128"));
    std::size_t at = 0;
    for (int frame = 0; frame < 30; ++frame) {
        const auto h = mp3::ParseFrameHeader(song.data() + at);
        ASSERT_TRUE(h);
        at += h->FrameBytes();
    }
    std::string bytes(song.begin(), song.end());
    bytes.insert(at, std::string(300, '\x55'));
    const std::string source = dir / "junk.mp3", ours = dir / "ours.mp3";
    WriteBytes(source, bytes);
    const std::string theirs = CopyTo(source, dir / "theirs.mp3");
    ASSERT_EQ(RunOldTool({"-c", "-g", "3"}, theirs), 0);
    const CutRun run = RunCut({"--gain", Db(3), "--allow-clip", source, ours});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FramesAfterFirst(ours) == FramesAfterFirst(theirs));
}

// Fields at the ends of their range, as some encoders leave them: values a
// step can push past 0 or 255 clamp as the tool clamps them, and a field at
// 0 stays there when raised.
const std::vector<int> kEdgeValues = {0, 1, 2, 3, 4, 5, 250, 251, 252, 253, 254, 255, 140, 210};

class EdgeFields : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_source = CopyTo(SongPath("cbr128"), m_dir / "edge.mp3");
        ForceGlobalGains(m_source, kEdgeValues);
    }
    TempDir m_dir;
    std::string m_source;
};

TEST_P(EdgeFields, ClampAsTheOldToolDoesAndStillUndoExactly)
{
    const int steps = GetParam();
    const std::string theirs = CopyTo(m_source, m_dir / "theirs.mp3");
    ASSERT_EQ(RunOldTool({"-c", "-g", std::to_string(steps)}, theirs), 0);
    const std::string ours = m_dir / "ours.mp3";
    const CutRun gained = RunCut({"--gain", Db(steps), "--allow-clip", m_source, ours});
    ASSERT_EQ(gained.status, 0) << gained.err;
    EXPECT_TRUE(FramesAfterFirst(ours) == FramesAfterFirst(theirs));
    EXPECT_NE(gained.err.find("clamped at 0 or 255"), std::string::npos) << gained.err;

    // The old tool's way back loses the clamped values ...
    ASSERT_EQ(RunOldTool({"-c", "-g", std::to_string(-steps)}, theirs), 0);
    EXPECT_NE(GlobalGains(theirs), GlobalGains(m_source));
    // ... the record keeps them.
    const std::string back = m_dir / "back.mp3";
    const CutRun undone = RunCut({"--undo-gain", ours, back});
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(ReadBytes(back), ReadBytes(m_source));
}

INSTANTIATE_TEST_SUITE_P(Steps, EdgeFields, ::testing::Values(3, -3, 40, -40));

class RoundTrip : public ::testing::TestWithParam<Case> {
protected:
    TempDir m_dir;
};

// A song without tags comes back whole, byte for byte: the frames, the
// Info frame's LAME tag, and no tag where there was none.
TEST_P(RoundTrip, UndoGivesBackTheSourceByteForByte)
{
    const Case c = GetParam();
    const std::string source = SongPath(c.kind);
    const std::string gained = m_dir / "gained.mp3", back = m_dir / "back.mp3";
    const CutRun run = RunCut({"--gain", Db(c.steps), "--allow-clip", source, gained});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(GlobalGains(gained), GlobalGains(source));
    const CutRun undo = RunCut({"--undo-gain", gained, back});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(ReadBytes(back), ReadBytes(source));
}

INSTANTIATE_TEST_SUITE_P(Songs, RoundTrip,
                         ::testing::Values(Case{"cbr128", 40}, Case{"vbr", -40}, Case{"mono", 7}, Case{"crc", -9},
                                           Case{"mpeg2", 12}, Case{"mpeg25_mono", -5}, Case{"noinfo", 3},
                                           Case{"quiet", 20}),
                         CaseName);

// Files built oddly, as fuzzing found them. Junk between frames is told
// from audio by the bytes where its header says the next frame would be: a
// gain must not change what the walk makes of junk, or the changed file
// walks differently and its undo cannot find the frames it has to restore,
// so such a change is refused before it is made. Whatever the build, a
// change made is undone to the very bytes.
struct OddCase {
    const char* name;
    std::string (*make)(const std::string& dir);
    int steps;
    bool refused;
};

std::string FromHex(const char* hex)
{
    std::string bytes;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes += char(std::stoi(std::string(p, 2), nullptr, 16));
    return bytes;
}

// Found by fuzzing: an Info frame followed by junk, not by a frame, whose
// renewed LAME tag once read as a header running past the end of the audio.
std::string InfoFrameThenJunk(const std::string& dir)
{
    const std::string path = dir + "/info-junk.mp3";
    WriteBytes(path, FromHex("ffe318c4000d1002d1b9410002496e666f40276ebac101f07c1fc4115656565656cc56565656565656565656e2e2e2e2e2e2"
                             "e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2494433ddfd"
                             "7fff356db645d160ffe318c4060d185d5d5d5d5d5d7ee2e2e2e2e2e2e2e2e2e2e2e2565656565656382afff18f17fcac40fa"
                             "ffffffffffff0e73c30ce318c4000d1002d133feffffff0300005ebaf9cb494433ddfd7fff356db645d160ffe318c4060d18"
                             "5d5d5d5d5d5d7ea536ef97d62863a4b9410002baaf16494433fdff00000000001015249224"));
    return path;
}

// Silent MPEG-1 mono frames (128 kbit/s, 417 bytes), one of which has its
// first global_gain at 124, and before it junk: a header of a 96-byte frame
// whose end falls inside that frame's side information, on bytes that read
// F9 FB 90 C4 and, with the gain raised by 3 steps (127), FF FB 90 C4.
std::string JunkEndingInASideInfo(const std::string& dir)
{
    const std::string header = FromHex("fffb90c4");
    const std::string plain = header + std::string(413, '\0');
    std::string marked = plain;
    marked[4 + 4] = char(124 >> 7);                 // global_gain's top bit ...
    marked[4 + 5] = char((124 & 0x7F) << 1 | 1);    // ... its other seven, then scalefac_compress
    marked.replace(4 + 6, 3, FromHex("fb90c4"));
    // Out of step (after four zeros), so only what follows it can tell it from a frame.
    const std::string junk = std::string(4, '\0') + FromHex("fffb14c4") + std::string(96 - 9 - 4, '\0');
    const std::string path = dir + "/junk-side-info.mp3";
    WriteBytes(path, plain + plain + junk + marked + plain + plain);
    return path;
}

// Two ID3v2 tags, the first empty: once the undo record leaves the first, it
// must stay, or the second would be read as the leading tag.
std::string TaggedTwice(const std::string& dir)
{
    const std::string path = dir + "/tagged-twice.mp3";
    const std::string empty("ID3\3\0\0\0\0\0\0", 10);
    const std::string inner = std::string("ID3\3\0\0\0\0\0\x10", 10) + std::string("TIT2\0\0\0\6\0\0\0Inner", 16);
    const std::vector<unsigned char> song = ReadBytes(SongPath("cbr128"));
    WriteBytes(path, empty + inner + std::string(song.begin(), song.end()));
    return path;
}

// A song ending in an APEv2 footer that counts fewer bytes than itself (it
// was once taken for a tag of nearly 4 GiB).
std::string ApeFooterCountingNothing(const std::string& dir)
{
    const std::string path = dir + "/ape-footer.mp3";
    const std::string footer = std::string("APETAGEX\xD0\x07\0\0", 12) + std::string(8, '\0') +
                               std::string("\0\0\0\x80", 4) + std::string(8, '\0');
    const std::vector<unsigned char> song = ReadBytes(SongPath("cbr128"));
    WriteBytes(path, std::string(song.begin(), song.end()) + footer);
    return path;
}

class OddlyBuiltSources : public ::testing::TestWithParam<OddCase> {
protected:
    TempDir m_dir;
};

TEST_P(OddlyBuiltSources, AChangeIsUndoneExactlyOrRefused)
{
    const OddCase& c = GetParam();
    const std::string source = c.make(m_dir.path()), gained = m_dir / "gained.mp3", back = m_dir / "back.mp3";
    const CutRun run = RunCut({"--gain", Db(c.steps), "--allow-clip", source, gained});
    if (c.refused) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("would read as audio"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(gained));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadBytes(gained), ReadBytes(source));
    const CutRun undo = RunCut({"--undo-gain", gained, back});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(ReadBytes(back), ReadBytes(source));
}

INSTANTIATE_TEST_SUITE_P(Sources, OddlyBuiltSources,
                         ::testing::Values(OddCase{"InfoFrameThenJunk", InfoFrameThenJunk, 25, false},
                                           OddCase{"JunkStaysJunk", JunkEndingInASideInfo, -3, false},
                                           OddCase{"JunkWouldBecomeAFrame", JunkEndingInASideInfo, 3, true},
                                           OddCase{"TaggedTwice", TaggedTwice, 4, false},
                                           OddCase{"ApeFooterCountingNothing", ApeFooterCountingNothing, -2, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GainRecord, GainsOnGainsUndoInOneStep)
{
    TempDir dir;
    const std::string source = CopyTo(SongPath("cbr128"), dir / "edge.mp3");
    ForceGlobalGains(source, kEdgeValues);
    const std::string once = dir / "once.mp3", twice = dir / "twice.mp3", back = dir / "back.mp3";
    ASSERT_EQ(RunCut({"--gain", Db(5), "--allow-clip", source, once}).status, 0);
    ASSERT_EQ(RunCut({"--gain", Db(-9), "--allow-clip", once, twice}).status, 0);
    const CutRun undo = RunCut({"--undo-gain", twice, back});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.err.find("-4 steps"), std::string::npos) << undo.err;
    EXPECT_EQ(ReadBytes(back), ReadBytes(source));
}

// A damaged frame's wrong CRC stays wrong by the same bits, so the undo
// still gives back every byte.
TEST(GainRecord, AWrongCrcComesBackAsItWas)
{
    TempDir dir;
    const std::string source = CopyTo(SongPath("crc"), dir / "damaged.mp3");
    DamageFrameCrc(source, 10);
    const std::string gained = dir / "gained.mp3", back = dir / "back.mp3";
    ASSERT_EQ(RunCut({"--gain", Db(-7), "--allow-clip", source, gained}).status, 0);
    ASSERT_EQ(RunCut({"--undo-gain", gained, back}).status, 0);
    EXPECT_EQ(ReadBytes(back), ReadBytes(source));
}

TEST(GainRecord, AFileChangedSinceIsNotUndone)
{
    TempDir dir;
    const std::string gained = dir / "gained.mp3", back = dir / "back.mp3";
    ASSERT_EQ(RunCut({"--gain", Db(2), "--allow-clip", SongPath("cbr128"), gained}).status, 0);
    // Another tool changes the audio and leaves the record as it was.
    ASSERT_EQ(RunOldTool({"-c", "-s", "s", "-g", "1"}, gained), 0);
    const CutRun undo = RunCut({"--undo-gain", gained, back});
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("changed after the gain"), std::string::npos) << undo.err;
    EXPECT_FALSE(fs::exists(back));
}

// A copy the old tool changed carries its APEv2 record: undone the way the
// tool itself undoes it, and the record goes.
TEST(OldToolRecord, IsUndoneAsTheToolUndoesIt)
{
    TempDir dir;
    for (const char* kind : {"cbr128", "mono", "crc"}) {
        const std::string changed = CopyTo(SongPath(kind), dir / "changed.mp3");
        ASSERT_EQ(RunOldTool({"-c", "-g", "4"}, changed), 0);
        const std::string theirs = CopyTo(changed, dir / "theirs.mp3");
        ASSERT_EQ(RunOldTool({"-u"}, theirs), 0);
        const std::string ours = dir / "ours.mp3";
        fs::remove(ours);
        const CutRun undo = RunCut({"--undo-gain", changed, ours});
        ASSERT_EQ(undo.status, 0) << undo.err;
        EXPECT_TRUE(AudioFrames(ours) == AudioFrames(SongPath(kind))) << kind;
        EXPECT_TRUE(FramesAfterFirst(ours) == FramesAfterFirst(theirs)) << kind;
        // Nothing left to undo.
        EXPECT_EQ(RunCut({"--undo-gain", ours, dir / "again.mp3"}).status, 1);
    }
}

// The guard keeps the decoded peak at or below full scale with the most
// steps that allow it; --allow-clip keeps what was asked.
TEST(ClipGuard, LowersTheStepsToTheMostThatDoNotClip)
{
    TempDir dir;
    const std::string source = SongPath("quiet");
    const double peak = FfmpegPeak(source);
    ASSERT_GT(peak, 0.005);
    const int most = static_cast<int>(std::floor(4 * std::log2(1 / peak)));
    const std::string guarded = dir / "guarded.mp3", clipped = dir / "clipped.mp3";
    const CutRun run = RunCut({"--gain", Db(most + 6), source, guarded});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("lowered from +" + std::to_string(most + 6) + " steps"), std::string::npos) << run.err;
    const double after = FfmpegPeak(guarded);
    EXPECT_LE(after, 1.0);
    EXPECT_GT(after * std::exp2(0.25), 1.0) << "one more step would not have clipped";

    ASSERT_EQ(RunCut({"--gain", Db(most + 6), "--allow-clip", source, clipped}).status, 0);
    EXPECT_GT(FfmpegPeak(clipped), 1.0);
}

TEST(ClipGuard, ASongAtFullScaleIsNotRaised)
{
    TempDir dir;
    const std::string out = dir / "out.mp3";
    const CutRun run = RunCut({"--gain", "3", SongPath("loud"), out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("+0 steps"), std::string::npos) << run.err;
    EXPECT_EQ(GlobalGains(out), GlobalGains(SongPath("loud")));
    // Lowering never clips, so nothing is checked or changed on the way down.
    ASSERT_EQ(RunCut({"--gain", "-3", SongPath("loud"), dir / "down.mp3"}).status, 0);
    EXPECT_NE(GlobalGains(dir / "down.mp3"), GlobalGains(SongPath("loud")));
}

// An MP3 whose tag, unsynchronised ID3v2.3, holds a chapter frame nested
// `depth` deep: a tag that TagLib, given it whole, reads until its stack runs out.
std::string NestedChapters(const std::string& path, std::uint32_t depth)
{
    const std::string fields = std::string("a\0", 2) + std::string(4, '\0') + std::string("\0\0\0\1", 4) +
                               std::string(8, '\xFF');
    const auto big = [](std::uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
    };
    std::string body;
    for (std::uint32_t level = depth + 1; level > 0; --level)
        body += "CHAP" + big(level * std::uint32_t(fields.size() + 10) - 10) + std::string(2, '\0') + fields;
    std::string unsynchronised;
    for (std::size_t i = 0; i < body.size(); ++i) {
        unsynchronised += body[i];
        if (body[i] == '\xFF' && (i + 1 == body.size() || (static_cast<unsigned char>(body[i + 1]) & 0xE0) == 0xE0 ||
                                   body[i + 1] == '\0'))
            unsynchronised += '\0';
    }
    const auto size = static_cast<std::uint32_t>(unsynchronised.size());
    std::string tag = std::string("ID3\3\0\x80", 6) +
                      std::string{char(size >> 21 & 0x7F), char(size >> 14 & 0x7F), char(size >> 7 & 0x7F), char(size & 0x7F)};
    const std::vector<unsigned char> song = ReadBytes(SongPath("cbr128"));
    WriteBytes(path, tag + unsynchronised + std::string(song.begin(), song.end()));
    return path;
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // {in} and {out} stand for the paths
    const char* says;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// One line on standard error, exit 1, and no output file.
TEST_P(BadInput, IsRefusedInOneLineWithNothingWritten)
{
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string out = dir / "out.mp3";
    const std::string text = dir / "notes.mp3";
    WriteBytes(text, std::string("these are not frames\n"));
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "{out}")
            args.push_back(out);
        else if (a == "{nofolder}")
            args.push_back(dir / "missing/out.mp3");
        else if (a == "{layer2}")
            args.push_back(Layer2Path());
        else if (a == "{free}")
            args.push_back(FreeFormatPath());
        else if (a == "{text}")
            args.push_back(text);
        else if (a == "{song}")
            args.push_back(SongPath("cbr128"));
        else if (a == "{nest}")
            args.push_back(NestedChapters(dir / "nest.mp3", 40000));
        else
            args.push_back(a);
    }
    const CutRun run = RunCut(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(BadCase{"NotANumber", {"--gain", "loud", "{song}", "{out}"}, "takes decibels"},
                      BadCase{"Exponent", {"--gain", "1e1", "{song}", "{out}"}, "takes decibels"},
                      BadCase{"BeyondSixty", {"--gain", "60.5", "{song}", "{out}"}, "beyond"},
                      BadCase{"BelowMinusSixty", {"--gain", "-61", "{song}", "{out}"}, "beyond"},
                      BadCase{"LayerTwo", {"--gain", "3", "--allow-clip", "{layer2}", "{out}"}, "layer 2"},
                      BadCase{"FreeFormat", {"--gain", "3", "--allow-clip", "{free}", "{out}"}, "free-format"},
                      BadCase{"NotMp3", {"--gain", "3", "{text}", "{out}"}, "not an MP3"},
                      BadCase{"NestedChapters", {"--gain", "1", "{nest}", "{out}"}, "holds another chapter frame"},
                      BadCase{"NoFolder", {"--gain", "3", "{song}", "{nofolder}"}, "does not exist"},
                      BadCase{"NoRecord", {"--undo-gain", "{song}", "{out}"}, "no record"},
                      BadCase{"MissingInput", {"--undo-gain", "/nonexistent/in.mp3", "{out}"}, "cannot read"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BadInput, AnExistingOutputIsNeverReplaced)
{
    TempDir dir;
    const std::string out = dir / "out.mp3";
    WriteBytes(out, std::string("mine"));
    const CutRun run = RunCut({"--gain", "3", SongPath("cbr128"), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(out), std::vector<unsigned char>({'m', 'i', 'n', 'e'}));
}

// A wrong shape shows the usage; a call right in shape but with the wrong
// count of files, or an option of another mode, says so in one line.
TEST(BadInput, AWrongCallExitsWithTwo)
{
    const std::vector<std::vector<std::string>> usage = {
        {"--gain"}, {"--gain", "3", "--bogus", "a", "b"}, {"--normalize"}, {"--gain", "3", "--normalize", "--exact", "a"}};
    for (const auto& args : usage) {
        const CutRun run = RunCut(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
    const std::vector<std::vector<std::string>> oneLine = {{"--gain", "3", "in.mp3"},
                                                           {"--gain", "3", "--undo-gain", "a", "b"},
                                                           {"--undo-gain", "--allow-clip", "a", "b"},
                                                           {"--gain", "3", "a", "b", "c"},
                                                           {"--replaygain", "a.mp3"},
                                                           {"--gain", "3", "--album", "a", "b"}};
    for (const auto& args : oneLine) {
        const CutRun run = RunCut(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
