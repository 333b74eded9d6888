// Black-box accuracy of `orvikta-cut --exact`: every fixture kind cut at
// millisecond times and at seeded random places, each cut decoded by ffmpeg
// (bit for bit) and libmpg123 (same count, none off by more than 1) and
// compared with the source's own decode over exactly the samples asked for;
// the file's bytes and its Xing/Info + LAME header read back independently.

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "ExactSupport.h"
#include "TestSupport.h"

namespace {

// The decodes of one source, made once per test process.
struct Source {
    std::string path;
    Pcm mpg123;
    std::optional<Pcm> ffmpeg;
    std::uint64_t Frames() const { return mpg123.Frames(); }
};

const Source& SourceOf(const std::string& kindName)
{
    static std::map<std::string, Source> cache;
    auto it = cache.find(kindName);
    if (it != cache.end())
        return it->second;
    Source s;
    s.path = FixturePath(kindName);
    auto decoded = DecodeWithMpg123(s.path);
    if (!decoded)
        throw std::runtime_error("libmpg123 cannot decode the fixture " + s.path);
    s.mpg123 = std::move(*decoded);
    if (Kind(kindName).ffmpegReads) {
        // Decoded when the fixture was made.
        const auto bytes = ReadBytes(FixtureDir() + "/" + kindName + ".ffmpeg.raw");
        Pcm pcm;
        pcm.rate = s.mpg123.rate;
        pcm.channels = s.mpg123.channels;
        pcm.samples.resize(bytes.size() / 2);
        std::memcpy(pcm.samples.data(), bytes.data(), pcm.samples.size() * 2);
        s.ffmpeg = std::move(pcm);
    }
    return cache.emplace(kindName, std::move(s)).first->second;
}

// Where the cut's audio best lines up with the source, in samples relative to
// where it should start: tells "off by N" apart from "garbled".
std::string Diagnose(const std::vector<std::int16_t>& cut, const std::vector<std::int16_t>& source, int channels,
                     std::uint64_t start)
{
    const std::uint64_t frames = cut.size() / static_cast<unsigned>(channels);
    if (frames < 600)
        return "cut too short to line up";
    const std::uint64_t probe = frames / 2, span = 256;
    long best = 0;
    int bestDiff = 1 << 30;
    for (long shift = -5000; shift <= 5000; ++shift) {
        const long at = static_cast<long>(start + probe) + shift;
        if (at < 0 || static_cast<std::uint64_t>(at) + span > source.size() / static_cast<unsigned>(channels))
            continue;
        const int d = LargestDifference(&cut[probe * static_cast<unsigned>(channels)],
                                        &source[static_cast<std::uint64_t>(at) * static_cast<unsigned>(channels)],
                                        span * static_cast<unsigned>(channels));
        if (d < bestDiff) {
            bestDiff = d;
            best = shift;
        }
    }
    std::ostringstream os;
    os << "the middle of the cut matches the source best " << best << " samples from where it should (largest difference "
       << bestDiff << ")";
    return os.str();
}

// Compares a decode of the cut with the source's decode over [start, end).
void ExpectSamples(const char* decoder, const std::vector<std::int16_t>& cut, const std::vector<std::int16_t>& source,
                   int channels, std::uint64_t start, std::uint64_t end, int tolerance)
{
    const auto ch = static_cast<unsigned>(channels);
    const std::uint64_t want = end - start;
    const std::uint64_t got = cut.size() / ch;
    EXPECT_EQ(got, want) << decoder << " decodes " << got << " samples, " << static_cast<long long>(got - want)
                         << " more than asked; " << Diagnose(cut, source, channels, start);
    const std::uint64_t n = std::min(got, want);
    std::uint64_t firstBad = n;
    int worst = 0;
    for (std::uint64_t i = 0; i < n * ch; ++i) {
        const int d = std::abs(int(cut[i]) - int(source[start * ch + i]));
        if (d > tolerance && firstBad == n)
            firstBad = i / ch;
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, tolerance) << decoder << ": largest difference " << worst << ", first at sample " << firstBad
                                << " of " << n << "; " << Diagnose(cut, source, channels, start);
}

struct CutRow {
    std::string kind;
    std::string start, end;  // "end" stands for the source's last millisecond
    std::string name;
};
void PrintTo(const CutRow& r, std::ostream* os)
{
    *os << r.kind << " " << r.start << " " << r.end;
}

std::string Seconds(std::uint64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string NameOf(const std::string& text)
{
    std::string n;
    for (char c : text)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

// Seeded, so a failure names a cut that can be made again.
std::vector<CutRow> RandomRows(unsigned perKind, unsigned seed)
{
    std::vector<CutRow> rows;
    for (const auto& kind : FixtureKinds()) {
        std::mt19937 random(seed + static_cast<unsigned>(std::string(kind.name).size()) * 7919u + static_cast<unsigned char>(kind.name[0]));
        for (unsigned i = 0; i < perKind; ++i) {
            const std::uint64_t start = std::uniform_int_distribution<std::uint64_t>(0, kFixtureMs - 100)(random);
            const std::uint64_t end = std::uniform_int_distribution<std::uint64_t>(start + 100, kFixtureMs)(random);
            rows.push_back({kind.name, Seconds(start), Seconds(end),
                            std::string(kind.name) + "_" + NameOf(Seconds(start)) + "_" + NameOf(Seconds(end))});
        }
    }
    return rows;
}

std::vector<CutRow> EverydayRows()
{
    std::vector<CutRow> rows;
    for (const auto& kind : FixtureKinds()) {
        const std::string k = kind.name;
        // From the very first sample (a source without a LAME header needs a
        // silent frame in front), every time syntax, the shortest cut allowed,
        // and up to the last sample.
        rows.push_back({k, "0", "1.234", k + "_from_0"});
        rows.push_back({k, "1.001", "0:03.457", k + "_m_ss"});
        rows.push_back({k, "0:00:02.5", "2.600", k + "_100ms"});
        rows.push_back({k, "4.321", "end", k + "_to_end"});
    }
    const auto random = RandomRows(1, 8);
    rows.insert(rows.end(), random.begin(), random.end());
    return rows;
}

class ExactCutTest : public ::testing::TestWithParam<CutRow> {
protected:
    TempDir m_out;
};

void CheckCut(const CutRow& row, const std::string& outDir)
{
    const FixtureKind& kind = Kind(row.kind);
    const Source& source = SourceOf(row.kind);
    const int rate = source.mpg123.rate, channels = source.mpg123.channels;
    const std::uint64_t total = source.Frames();
    // The last whole millisecond inside the source (all of it when it is one).
    const std::string endText = row.end == "end" ? Seconds(total * 1000 / static_cast<unsigned>(rate)) : row.end;
    const std::uint64_t start = SampleAt(row.start, rate), end = SampleAt(endText, rate);
    ASSERT_LE(end, total) << "row past the source's end";

    const auto before = ReadBytes(source.path);
    const std::string out = outDir + "/cut.mp3";
    std::string stdoutText, stderrText;
    const std::string cmd = ShellQuote(ORVIKTA_CUT) + " --exact " + ShellQuote(source.path) + " " +
                            ShellQuote(row.start) + " " + ShellQuote(endText) + " " + ShellQuote(out);
    const int status = RunCommand(cmd, &stdoutText, &stderrText);
    ASSERT_EQ(status, 0) << cmd << "\n" << stderrText;
    EXPECT_EQ(ReadBytes(source.path), before) << "the source changed";

    // Bytes: the tag, then frames up to the end; one fresh Info frame.
    const Layout layout = ReadLayout(out);
    const Layout sourceLayout = ReadLayout(source.path);
    EXPECT_EQ(layout.id3v2Size != 0, sourceLayout.id3v2Size != 0) << "the source's tag is carried, and only then";
    ASSERT_FALSE(layout.frames.empty()) << layout.error;
    EXPECT_EQ(layout.frames.front().offset, layout.id3v2Size) << "bytes before the first frame";
    EXPECT_TRUE(layout.framesReachEnd) << layout.error;
    EXPECT_EQ(layout.framesWithStaleTag, 0) << "a Xing/Info frame inside the audio";
    const XingInfo& x = layout.xing;
    ASSERT_TRUE(x.present) << "no Xing/Info frame";
    ASSERT_TRUE(x.lame) << "no LAME tag after the Xing/Info fields";
    EXPECT_FALSE(x.frameHasCrc) << "decoders skip a tag in a frame with a CRC";
    EXPECT_TRUE(x.version.rfind("LAME", 0) == 0 || x.version.rfind("Lavf", 0) == 0 || x.version.rfind("Lavc", 0) == 0)
        << "ffmpeg trims nothing for the encoder string '" << x.version << "'";
    EXPECT_EQ(x.flags & 3u, 3u) << "frame and byte counts";
    EXPECT_EQ(x.frames, layout.frames.size() - 1) << "frame count, the Info frame excluded";
    EXPECT_EQ(x.bytes, layout.fileSize - layout.id3v2Size - (layout.id3v1 ? 128 : 0)) << "byte count";
    EXPECT_EQ(x.tagCrc, x.computedCrc) << "LAME tag CRC";
    EXPECT_EQ(x.musicLength, x.bytes) << "LAME tag's music length";
    EXPECT_EQ(x.musicCrc, x.computedMusicCrc) << "LAME tag's music CRC";
    EXPECT_LE(x.delay, 4095u);
    EXPECT_LE(x.padding, 4095u);
    EXPECT_EQ(std::uint64_t(x.frames) * static_cast<unsigned>(layout.samplesPerFrame) - x.delay - x.padding,
              end - start)
        << "frames " << x.frames << " delay " << x.delay << " padding " << x.padding;
    if (x.flags & 4u) {
        ASSERT_EQ(x.toc.size(), 100u);
        EXPECT_EQ(x.toc[0], 0) << "the seek table starts at the first audio frame";
        for (std::size_t i = 1; i < x.toc.size(); ++i)
            EXPECT_LE(x.toc[i - 1], x.toc[i]) << "seek table goes backwards at " << i;
        EXPECT_LE(x.tocError, 3) << "seek table points away from the frames";
    }

    if (kind.tagged) {
        TagLib::MPEG::File file(out.c_str(), false);
        ASSERT_TRUE(file.hasID3v2Tag());
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        EXPECT_EQ(tag->title(), "Exact title");
        EXPECT_EQ(tag->artist(), "Exact artist");
        EXPECT_EQ(tag->album(), "Exact album");
        EXPECT_EQ(tag->frameList("APIC").size(), 1u);
        EXPECT_TRUE(tag->frameList("TLEN").isEmpty()) << "the whole song's length came along";
    }

    // The samples.
    if (kind.ffmpegReads) {
        const auto cut = DecodeWithFfmpeg(out);
        ASSERT_TRUE(cut.has_value()) << "ffmpeg cannot decode the cut";
        ExpectSamples("ffmpeg", cut->samples, source.ffmpeg->samples, channels, start, end, 0);
    }
    const auto cut = DecodeWithMpg123(out);
    ASSERT_TRUE(cut.has_value()) << "libmpg123 cannot decode the cut";
    EXPECT_EQ(cut->rate, rate);
    EXPECT_EQ(cut->channels, channels);
    ExpectSamples("libmpg123", cut->samples, source.mpg123.samples, channels, start, end, 1);
}

TEST_P(ExactCutTest, DecodesToExactlyTheSamplesAsked)
{
    CheckCut(GetParam(), m_out.path());
}

INSTANTIATE_TEST_SUITE_P(Everyday, ExactCutTest, ::testing::ValuesIn(EverydayRows()),
                         [](const auto& row) { return row.param.name; });

// The long sweep: many random places per kind (ctest label "full").
class SweepTest : public ExactCutTest {};
TEST_P(SweepTest, DecodesToExactlyTheSamplesAsked)
{
    CheckCut(GetParam(), m_out.path());
}
INSTANTIATE_TEST_SUITE_P(Sweep, SweepTest, ::testing::ValuesIn(RandomRows(25, 20261213)),
                         [](const auto& row) { return row.param.name; });

// The harness itself: the fixtures are what the table assumes, the parser
// reads LAME's own headers right, and a source compared with itself passes.
class HarnessTest : public ::testing::TestWithParam<FixtureKind> {};

TEST_P(HarnessTest, FixtureIsWhatTheTableAssumes)
{
    const FixtureKind& kind = GetParam();
    const Source& source = SourceOf(kind.name);
    ASSERT_EQ(source.mpg123.rate, kind.rate);
    ASSERT_EQ(source.mpg123.channels, kind.channels);
    const std::uint64_t pcmFrames = std::uint64_t(kind.rate) * kFixtureMs / 1000;
    const Layout layout = ReadLayout(source.path);
    ASSERT_TRUE(layout.framesReachEnd) << layout.error;
    EXPECT_EQ(layout.framesWithStaleTag, 0);
    if (layout.xing.present && layout.xing.lame) {
        // A gapless decode gives back exactly the PCM that went in.
        const XingInfo& x = layout.xing;
        EXPECT_EQ(source.Frames(), pcmFrames);
        EXPECT_EQ(x.frames, layout.frames.size() - 1);
        EXPECT_EQ(x.bytes, layout.fileSize - layout.id3v2Size);
        EXPECT_EQ(x.tagCrc, x.computedCrc);
        EXPECT_EQ(x.musicLength, x.bytes);
        EXPECT_EQ(x.musicCrc, x.computedMusicCrc);
        EXPECT_LE(x.tocError, 3);
        EXPECT_EQ(std::uint64_t(x.frames) * static_cast<unsigned>(layout.samplesPerFrame) - x.delay - x.padding,
                  pcmFrames);
    } else {
        // Without the header a decoder plays every frame, delay and padding included.
        EXPECT_EQ(source.Frames(), layout.frames.size() * static_cast<unsigned>(layout.samplesPerFrame));
        EXPECT_GT(source.Frames(), pcmFrames);
    }
    if (kind.ffmpegReads) {
        ASSERT_TRUE(source.ffmpeg.has_value());
        EXPECT_EQ(source.ffmpeg->samples.size(), source.mpg123.samples.size()) << "the decoders disagree on the count";
        // Their values may differ (at 24 kHz they do, by far): each decoder's
        // cut is compared with its own decode of the source.
        ExpectSamples("ffmpeg", source.ffmpeg->samples, source.ffmpeg->samples, kind.channels, 0, source.Frames(), 0);
    } else {
        EXPECT_FALSE(DecodeWithFfmpeg(source.path).has_value() &&
                     !DecodeWithFfmpeg(source.path)->samples.empty())
            << "ffmpeg reads free format now: compare with it too";
    }
    ExpectSamples("libmpg123", source.mpg123.samples, source.mpg123.samples, kind.channels, 0, source.Frames(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HarnessTest, ::testing::ValuesIn(FixtureKinds()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TimeText, BecomesSamplesRoundedHalfUp)
{
    EXPECT_EQ(SampleAt("12.345", 44100), 544415u);  // 544414.5 rounds up
    EXPECT_EQ(SampleAt("0:12.345", 44100), 544415u);
    EXPECT_EQ(SampleAt("0:00:12.345", 44100), 544415u);
    EXPECT_EQ(SampleAt("1:00:00", 8000), 28800000u);
    EXPECT_EQ(SampleAt("0.0000625", 8000), 1u);      // 0.5
    EXPECT_EQ(SampleAt("0.00006249", 8000), 0u);     // just under 0.5
    EXPECT_EQ(SampleAt("2", 22050), 44100u);
}

// Makes the fixture folder; ctest runs this first, once, for every other test.
TEST(Fixtures, Made)
{
    for (const auto& kind : FixtureKinds())
        EXPECT_TRUE(std::filesystem::exists(FixturePath(kind.name))) << kind.name;
}

}  // namespace

void PrintTo(const FixtureKind& k, std::ostream* os)
{
    *os << k.name;
}
