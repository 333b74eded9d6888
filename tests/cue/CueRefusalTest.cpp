// Sheets `orvikta-cut --cue` refuses: each with its one-line reason naming
// the sheet's line, exit 1, and nothing written (not even the folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AlbumFixture.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct BadSheet {
    const char* name;
    std::string sheet;  // beside Album.mp3 (8 s) and Album.wav (not MP3)
    const char* reason;
    const char* options = "";
};
void PrintTo(const BadSheet& b, std::ostream* os)
{
    *os << b.name;
}

const std::string kHead = "TITLE \"A\"\nFILE \"Album.mp3\" MP3\n";

const BadSheet kBadSheets[] = {
    {"NoTrack", kHead, "a.cue: the sheet has no TRACK"},
    {"NoIndex01", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\nTRACK 03 AUDIO\nINDEX 01 00:04:00\n",
     "line 5: TRACK 2 has no INDEX 01"},
    {"LastTrackNoIndex01", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"x\"\n",
     "line 5: TRACK 2 has no INDEX 01"},
    {"Index01Backwards", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:03:00\nTRACK 03 AUDIO\nINDEX 01 00:02:74\n",
     "line 8: INDEX 01 of track 3 (00:02:74) is not after that of track 2 (00:03:00)"},
    {"Index01Repeated", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
     "line 6: INDEX 01 of track 2 (00:00:00) is not after that of track 1"},
    {"PastTheEnd", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:09:00\n",
     "line 6: INDEX 01 of track 2 (00:09:00) is past the end of"},
    {"PastTheEndAfterAShortOne", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:07:74\nTRACK 03 AUDIO\nINDEX 01 00:09:00\n",
     "line 8: INDEX 01 of track 3 (00:09:00) is past the end of"},
    {"BadSeconds", kHead + "TRACK 01 AUDIO\nINDEX 01 00:60:00\n", "line 4: \"00:60:00\" is not a time (MM:SS:FF"},
    {"BadFrames", kHead + "TRACK 01 AUDIO\nINDEX 01 00:01:75\n", "line 4: \"00:01:75\" is not a time"},
    {"TrackBeforeFile", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
    {"FileMissing", "REM x\nFILE \"Nothing.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
     "line 2: FILE \"Nothing.wav\" not found (nor"},
    {"NotMp3", "FILE \"Album.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: "},
    {"FileWithoutTrack", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"Album.mp3\" MP3\n",
     "line 5: FILE \"Album.mp3\" holds no track's INDEX 01"},
    {"TooShort", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\nTRACK 03 AUDIO\nINDEX 01 00:02:05\n",
     "line 5: track 2 would last only 0:00.067; an exact cut needs at least 100 ms"},
    {"NotUtf8AsDeclared", kHead + "TRACK 01 AUDIO\nTITLE \"\xB4\xBA\xCC\xEC\"\nINDEX 01 00:00:00\n",
     "the sheet is not valid UTF-8 text at byte 53", "--cue-encoding UTF-8"},
    {"UnknownEncoding", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cannot read text in the encoding NOPE-1",
     "--cue-encoding NOPE-1"},
    // A video CD: its bin is not there either, and that is not the reason given.
    {"DataOnly", "FILE \"Video.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 MODE2/2352\n"
                 "    INDEX 01 00:04:00\n",
     "a.cue: the sheet has no audio track, only data (MODE2/2352): nothing to split"},
    {"SourceWithManyFiles", kHead + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n" + "FILE \"Album.mp3\" MP3\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
     "--source works only with a sheet of one FILE", "--source Album.mp3"},
};

class CueRefusalTest : public ::testing::TestWithParam<BadSheet> {};

TEST_P(CueRefusalTest, GivesItsReasonAndWritesNothing)
{
    const BadSheet& row = GetParam();
    TempDir dir;
    fs::copy_file(Album("album").path, dir / "Album.mp3");
    WriteWav(dir / "Album.wav", FixturePcm(44100, 2, 500), 44100, 2);
    WriteBytes(dir / "a.cue", row.sheet);
    const std::string out = dir / "out";
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " " + row.options + " " + ShellQuote(out));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Sheets, CueRefusalTest, ::testing::ValuesIn(kBadSheets),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CueRefusal, NonMp3SourceBesideAnMp3SaysWhy)
{
    TempDir dir;
    WriteWav(dir / "Album.wav", FixturePcm(44100, 2, 500), 44100, 2);
    WriteBytes(dir / "a.cue", std::string("FILE \"Album.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " " + ShellQuote(dir / "out"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not an MP3"), std::string::npos) << run.err;
}

TEST(CueRefusal, WrongCallsPrintTheUsage)
{
    for (const char* args : {"--cue", "--cue a.cue", "--cue a.cue out extra", "--cue a.cue --name", "--cue --bogus a.cue out",
                             "--split-at 1,2 in.mp3", "--split-at 1 a b c"}) {
        const RunOutput run = RunCut(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << args;
    }
}

}  // namespace
