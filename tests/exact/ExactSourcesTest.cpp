// Files from other encoders and muxers, joined and damaged files: the exact
// cut reads each as ffmpeg does (and says so when it cannot cut), its checks
// agree with that reading, and it never crashes. Each source is made here
// from a lame encoding of known PCM, changed byte by byte the way those
// files differ.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "ExactSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::uint16_t Crc16(const unsigned char* p, std::size_t n)
{
    return LameCrc16(p, n);
}

// A lame encoding of the fixture chirp: `ms` long, 44.1 kHz stereo.
Bytes Encode(const std::string& dir, const std::string& name, std::uint32_t ms, const std::vector<std::string>& args)
{
    const std::string wav = dir + "/" + name + ".wav", mp3 = dir + "/" + name + ".mp3";
    WriteWav(wav, FixturePcm(44100, 2, ms), 44100, 2);
    EncodeMp3(wav, mp3, args);
    return ReadBytes(mp3);
}

// Offset of the LAME tag in the first frame (after the Xing/Info fields).
std::size_t LameTagAt(const Bytes& file)
{
    const std::size_t at = 36;  // MPEG-1 stereo: header and side information
    EXPECT_TRUE(std::memcmp(&file[at], "Xing", 4) == 0 || std::memcmp(&file[at], "Info", 4) == 0);
    const std::uint32_t flags = file[at + 7];
    return at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
}

unsigned LameDelay(const Bytes& file)
{
    const std::size_t l = LameTagAt(file);
    return (unsigned(file[l + 21]) << 4) | (file[l + 22] >> 4);
}

std::size_t FirstFrameSize(const std::string& path)
{
    return ReadLayout(path).frames.at(0).size;
}

struct Source {
    const char* name;
    // Writes the source into the folder and returns its path.
    std::function<std::string(const std::string& dir)> make;
    const char* start;
    const char* end;
    // Where libmpg123's own decode of the source stands against ffmpeg's:
    // ffmpeg's sample s is libmpg123's s - mpg123Ahead.
    std::function<long(const std::string& path)> mpg123Ahead = [](const std::string&) { return 0L; };
    bool verifyAll = false;
    const char* refusal = nullptr;  // the cut is refused with this text
    // libmpg123 reads a joined file by its first song's count: its own
    // decode is no measure past that (the cut's check decodes the frames).
    bool mpg123ReadsAll = true;
    // Damaged sources are measured against the song before the damage
    // (NAME.clean.mp3): ffmpeg drops the frame next to the junk, and no cut
    // that keeps the frames can match that.
    bool againstClean = false;
};
void PrintTo(const Source& s, std::ostream* os)
{
    *os << s.name;
}

// GStreamer's xingmux and older VBR encoders: a Xing frame without a LAME
// tag. ffmpeg trims nothing; libmpg123 its own 529.
std::string XingWithoutLame(const std::string& dir)
{
    Bytes file = Encode(dir, "xing", 3000, {"-V4"});
    const std::size_t l = LameTagAt(file);
    std::fill(file.begin() + std::ptrdiff_t(l), file.begin() + std::ptrdiff_t(l + 36), 0);
    WriteBytes(dir + "/xingonly.mp3", file);
    return dir + "/xingonly.mp3";
}

// A LAME-style tag from an encoder ffmpeg does not trust for gapless.
std::string OtherEncoderTag(const std::string& dir)
{
    Bytes file = Encode(dir, "gogo", 3000, {"-b", "128"});
    const std::size_t l = LameTagAt(file);
    std::memcpy(&file[l], "GOGO", 4);
    const std::uint16_t crc = Crc16(file.data(), l + 34);
    file[l + 34] = static_cast<unsigned char>(crc >> 8);
    file[l + 35] = static_cast<unsigned char>(crc);
    WriteBytes(dir + "/gogo.mp3", file);
    return dir + "/gogo.mp3";
}

// A Fraunhofer-style VBRI frame in place of the Info frame: a header frame,
// not audio, for ffmpeg; libmpg123 decodes it as a silent frame.
std::string VbriHeader(const std::string& dir)
{
    Bytes file = Encode(dir, "vbri", 3000, {"-b", "128"});
    const std::size_t size = FirstFrameSize(dir + "/vbri.mp3");
    std::fill(file.begin() + 4, file.begin() + std::ptrdiff_t(size), 0);
    const unsigned char vbri[] = {'V', 'B', 'R', 'I', 0, 1, 0x04, 0x51, 0, 75, 0, 0, 0, 0, 0, 0, 0, 0x73, 0, 0, 0, 1, 0, 2, 0, 1};
    std::memcpy(&file[36], vbri, sizeof vbri);
    WriteBytes(dir + "/vbri.mp3", file);
    return dir + "/vbri.mp3";
}

// Two songs joined with cat, the second with its own Info frame. ffmpeg
// sees the byte count far below the file's and plays on through the join.
std::string Joined(const std::string& dir)
{
    Bytes file = Encode(dir, "joined", 3000, {"-b", "128"});
    const Bytes copy = file;
    file.insert(file.end(), copy.begin(), copy.end());
    WriteBytes(dir + "/joined.mp3", file);
    return dir + "/joined.mp3";
}

// The same with a short second song: ffmpeg keeps the first one's count and
// drops its padding in mid-stream, which no single trim can stand for.
std::string JoinedShort(const std::string& dir)
{
    Bytes file = Encode(dir, "long", 3000, {"-b", "128"});
    const Bytes tail = Encode(dir, "short", 120, {"-b", "128"});
    file.insert(file.end(), tail.begin(), tail.end());
    WriteBytes(dir + "/joinedshort.mp3", file);
    return dir + "/joinedshort.mp3";
}

// Junk that starts like a frame header of this stream, between two frames.
std::string JunkHeader(const std::string& dir)
{
    Bytes file = Encode(dir, "junk", 3000, {"-b", "128"});
    const Layout layout = ReadLayout(dir + "/junk.mp3");
    const std::uint64_t at = layout.frames.at(60).offset;
    Bytes junk(150, 0x55);
    std::memcpy(junk.data(), &file[at], 4);  // a header whose frame would run into the next one
    WriteBytes(dir + "/junk.clean.mp3", file);
    file.insert(file.begin() + std::ptrdiff_t(at), junk.begin(), junk.end());
    WriteBytes(dir + "/junk.mp3", file);
    return dir + "/junk.mp3";
}

// An ID3v2 tag in mid-stream (a joined file, a muxer's leftover).
std::string TagInside(const std::string& dir)
{
    Bytes file = Encode(dir, "taginside", 3000, {"-b", "128"});
    const Layout layout = ReadLayout(dir + "/taginside.mp3");
    WriteBytes(dir + "/taginside.clean.mp3", file);
    const Bytes tag = MakeId3v2Tag(600);
    file.insert(file.begin() + std::ptrdiff_t(layout.frames.at(70).offset), tag.begin(), tag.end());
    WriteBytes(dir + "/taginside.mp3", file);
    return dir + "/taginside.mp3";
}

// A song several times as long as what the scan reads at once, with junk
// (starting with a header whose frame runs into the junk; some of it longer
// than a frame's reach back) and ID3v2 tags between frames all through it:
// wherever the scan reads on, a frame, junk or a tag stands across that
// place somewhere.
std::string JunkThroughALongSong(const std::string& dir)
{
    Bytes file = Encode(dir, "long", 40000, {"-b", "320"});
    const Layout layout = ReadLayout(dir + "/long.mp3");
    WriteBytes(dir + "/long.clean.mp3", file);
    // From the back, so that the offsets of the frames before stay right.
    for (std::size_t f = layout.frames.size() - 30, k = 0; f > 100; f -= 37 + 11 * (k % 5), ++k) {
        const std::uint64_t at = layout.frames.at(f).offset;
        Bytes junk;
        if (k % 2 == 0) {
            junk = Bytes(k % 4 ? 150 : 20000, 0x55);
            std::memcpy(junk.data(), &file[at], 4);
        } else {
            junk = MakeId3v2Tag(std::uint32_t(600 + 53 * k));
        }
        file.insert(file.begin() + std::ptrdiff_t(at), junk.begin(), junk.end());
    }
    WriteBytes(dir + "/long.mp3", file);
    return dir + "/long.mp3";
}

// A long constant-bit-rate song, which the cut reads in two halves at once,
// the second from where its first frame should stand by the bit rate, with
// junk a few bytes shorter than a frame before that frame (so that a frame
// of the song starts where the bit rate says, but it is not the frame the
// count says) or after it. Either way the cut counts the frames as one
// walk from the start does.
std::string JunkShortOfAFrame(const std::string& dir, std::size_t beforeFrame)
{
    Bytes file = Encode(dir, "cbr", 60000, {"-b", "32", "-m", "m", "--resample", "44.1"});
    const Layout layout = ReadLayout(dir + "/cbr.mp3");
    WriteBytes(dir + "/cbr.clean.mp3", file);
    const FrameInfo& at = layout.frames.at(beforeFrame);
    Bytes junk(at.size - 3, 0x55);
    std::memcpy(junk.data(), &file[at.offset], 4);
    file.insert(file.begin() + std::ptrdiff_t(at.offset), junk.begin(), junk.end());
    WriteBytes(dir + "/cbr.mp3", file);
    return dir + "/cbr.mp3";
}

// A mono stream with a stereo header in mid-stream that the next header
// does not follow: junk to the cut, a format change to a decoder that
// trusts it.
std::string FalseStereoHeader(const std::string& dir)
{
    const std::string wav = dir + "/mono.wav", mp3 = dir + "/mono.mp3";
    WriteWav(wav, FixturePcm(22050, 1, 2500), 22050, 1);
    EncodeMp3(wav, mp3, {"-m", "m", "-b", "24"});
    Bytes file = ReadBytes(mp3);
    WriteBytes(dir + "/falsestereo.clean.mp3", file);
    const Layout layout = ReadLayout(mp3);
    const std::uint64_t at = layout.frames.at(40).offset;
    Bytes junk(96, 0);
    std::memcpy(junk.data(), &file[at], 4);
    junk[3] = static_cast<unsigned char>(junk[3] & 0x3F);  // stereo
    file.insert(file.begin() + std::ptrdiff_t(at), junk.begin(), junk.end());
    WriteBytes(dir + "/falsestereo.mp3", file);
    return dir + "/falsestereo.mp3";
}

class ExactSourcesTest : public ::testing::TestWithParam<Source> {
protected:
    TempDir m_dir;
};

TEST_P(ExactSourcesTest, CutsAsFfmpegReadsTheSourceAndChecksAgree)
{
    const Source& row = GetParam();
    const std::string source = row.make(m_dir.path());
    const std::string out = m_dir / "cut.mp3";
    std::string stdoutText, stderrText;
    const int status =
        RunCommand("timeout 60 " + ShellQuote(ORVIKTA_CUT) + " --exact " + (row.verifyAll ? "--verify " : "") +
                       ShellQuote(source) + " " + row.start + " " + row.end + " " + ShellQuote(out),
                   &stdoutText, &stderrText);
    if (row.refusal) {
        EXPECT_EQ(status, 1) << stderrText;
        EXPECT_NE(stderrText.find(row.refusal), std::string::npos) << stderrText;
        EXPECT_EQ(stderrText.find("differs"), std::string::npos) << stderrText;
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    ASSERT_EQ(status, 0) << stderrText;
    const XingInfo info = ReadLayout(out).xing;
    ASSERT_TRUE(info.lame);
    EXPECT_EQ(info.musicCrc, info.computedMusicCrc) << "LAME tag's music CRC";

    const std::uint64_t start = SampleAt(row.start, 44100), end = SampleAt(row.end, 44100);
    const std::string oracle = row.againstClean ? source.substr(0, source.size() - 4) + ".clean.mp3" : source;
    const auto sourceFfmpeg = DecodeWithFfmpeg(oracle);
    const auto cutFfmpeg = DecodeWithFfmpeg(out);
    const auto sourceMpg123 = DecodeWithMpg123(oracle);
    const auto cutMpg123 = DecodeWithMpg123(out);
    ASSERT_TRUE(sourceFfmpeg && cutFfmpeg && sourceMpg123 && cutMpg123);
    const std::size_t ch = std::size_t(sourceMpg123->channels);
    ASSERT_LE(end * ch, sourceFfmpeg->samples.size());
    const std::vector<std::int16_t> wanted(sourceFfmpeg->samples.begin() + std::ptrdiff_t(start * ch),
                                           sourceFfmpeg->samples.begin() + std::ptrdiff_t(end * ch));
    EXPECT_EQ(cutFfmpeg->samples.size(), wanted.size()) << "ffmpeg decodes another length";
    EXPECT_TRUE(cutFfmpeg->samples == wanted) << "ffmpeg: not bit for bit the source's samples";

    const long ahead = row.mpg123Ahead ? row.mpg123Ahead(source) : 0;
    ASSERT_EQ(cutMpg123->samples.size(), wanted.size()) << "libmpg123 decodes another length";
    if (!row.mpg123ReadsAll)
        return;
    const std::uint64_t from = std::uint64_t(long(start) - ahead);
    ASSERT_LE((from + (end - start)) * ch, sourceMpg123->samples.size());
    EXPECT_LE(LargestDifference(cutMpg123->samples.data(), sourceMpg123->samples.data() + from * ch, wanted.size()), 1)
        << "libmpg123: the cut is not its own decode of the source";
}

const Source kSources[] = {
    {"XingWithoutLameTag", XingWithoutLame, "1.0", "2.0", [](const std::string&) { return 529L; }},
    {"OtherEncoderLameTag", OtherEncoderTag, "0.5", "2.5",
     [](const std::string& path) { return long(LameDelay(ReadBytes(path))) + 529; }},
    {"VbriHeaderFrame", VbriHeader, "0", "1.5", [](const std::string&) { return -1152L; }},
    {"JoinedAcrossTheJoin", Joined, "2.5", "3.5", {}, false, nullptr, false},
    {"JoinedInTheSecondSong", Joined, "3.5", "5.5", {}, false, nullptr, false},
    {"JoinedShortFirstSong", JoinedShort, "1.0", "2.5"},
    {"JoinedShortAcrossTheJoin", JoinedShort, "2.5", "3.05", {}, false, "joined at byte"},
    {"JunkThatLooksLikeAHeader", JunkHeader, "1.0", "2.5", {}, true, nullptr, true, true},
    {"TagInMidStreamDefaultCheck", TagInside, "1.0", "2.5", {}, false, nullptr, true, true},
    {"TagInMidStreamWholeCheck", TagInside, "1.0", "2.5", {}, true, nullptr, true, true},
    {"JunkThroughALongSongWholeCheck", JunkThroughALongSong, "0.5", "38", {}, true, nullptr, true, true},
    {"JunkThroughALongSongDefaultCheck", JunkThroughALongSong, "7.5", "31.25", {}, false, nullptr, true, true},
    {"JunkShortOfAFrameEarlyInALongSong", [](const std::string& dir) { return JunkShortOfAFrame(dir, 500); },
     "57", "58.5", {}, false, nullptr, true, true},
    {"JunkShortOfAFrameLateInALongSong", [](const std::string& dir) { return JunkShortOfAFrame(dir, 1600); },
     "57", "58.5", {}, false, nullptr, true, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ExactSourcesTest, ::testing::ValuesIn(kSources),
                         [](const auto& row) { return std::string(row.param.name); });

// A stereo header inside a mono stream, which the next header does not
// follow, is junk: the cut is made (not refused as a change of format),
// the check's decodes (sized by what libmpg123 decodes) never overrun, with
// or without --verify, and the cut holds the song's samples.
TEST(ExactSourcesCrash, FalseFormatHeaderIsJunkAndNoCrash)
{
    TempDir dir;
    const std::string source = FalseStereoHeader(dir.path());
    const auto clean = DecodeWithFfmpeg(dir / "falsestereo.clean.mp3");
    const auto cleanMpg123 = DecodeWithMpg123(dir / "falsestereo.clean.mp3");
    ASSERT_TRUE(clean && cleanMpg123);
    // lame picks the rate for 24 kbit/s mono.
    const int rate = cleanMpg123->rate;
    const std::uint64_t start = SampleAt("0.2", rate), end = SampleAt("2.3", rate);
    for (const char* verify : {"", "--verify "}) {
        SCOPED_TRACE(verify);
        const std::string out = dir / (std::string("cut") + (verify[0] ? "v" : "") + ".mp3");
        std::string stderrText;
        const int status = RunCommand("timeout 60 " + ShellQuote(ORVIKTA_CUT) + " --exact " + verify +
                                          ShellQuote(source) + " 0.2 2.3 " + ShellQuote(out),
                                      nullptr, &stderrText);
        ASSERT_EQ(status, 0) << stderrText;
        const auto cut = DecodeWithFfmpeg(out);
        ASSERT_TRUE(cut.has_value());
        const std::vector<std::int16_t> wanted(clean->samples.begin() + std::ptrdiff_t(start),
                                               clean->samples.begin() + std::ptrdiff_t(end));
        EXPECT_TRUE(cut->samples == wanted) << "not the song's samples";
    }
}

// A cut near the start of a huge file reads only what it needs: the rest
// (a hole here) is never scanned.
TEST(ExactSourcesLarge, CutNearTheStartOfAHugeFileIsQuick)
{
    TempDir dir;
    Encode(dir.path(), "huge", 3000, {"-b", "128"});
    const std::string source = dir / "huge.mp3";
    ASSERT_EQ(::truncate(source.c_str(), off_t(8) << 30), 0);
    std::string stderrText;
    const int status = RunCommand("timeout 30 " + ShellQuote(ORVIKTA_CUT) + " --exact " + ShellQuote(source) +
                                      " 0.5 1.5 " + ShellQuote(dir / "cut.mp3"),
                                  nullptr, &stderrText);
    EXPECT_EQ(status, 0) << stderrText;
}

// END a few microseconds past the end reads the same in milliseconds: the
// message shows the samples.
TEST(ExactSourcesMessages, EndPastTheEndByLessThanAMillisecondShowsSamples)
{
    TempDir dir;
    Encode(dir.path(), "six", 3000, {"-b", "128"});
    std::string stderrText;
    const int status = RunCommand(ShellQuote(ORVIKTA_CUT) + " --exact " + ShellQuote(dir / "six.mp3") +
                                      " 1 3.000012 " + ShellQuote(dir / "cut.mp3"),
                                  nullptr, &stderrText);
    EXPECT_EQ(status, 1);
    EXPECT_NE(stderrText.find("(3.000 s, sample 132301)"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("(3.000 s, sample 132300)"), std::string::npos) << stderrText;
}

}  // namespace
