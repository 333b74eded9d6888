// Fades on exact cuts, end to end through orvikta-cut: the level curve, the
// untouched middle and the bit-level change, per kind of source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include "decode/SongDecoder.h"
#include "fade/FadeCut.h"
#include "fade/FadeLevels.h"
#include "FadeHarness.h"
#include "mp3/CutTime.h"
#include "mp3/InfoFrame.h"
#include "TestSupport.h"

namespace {

struct CutRun {
    int status = -1;
    std::string out, err;
};

CutRun RunCut(const std::vector<std::string>& args)
{
    std::string cmd = ShellQuote(ORVIKTA_CUT);
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    CutRun r;
    r.status = RunCommand(cmd, &r.out, &r.err);
    return r;
}

struct Kind {
    const char* name;
    int rate;
    int channels;
    bool clicks;
    std::vector<std::string> lame;
};

// The cut every kind gets: 1.234 → 6.789 s, 1 s in, 1.5 s out.
constexpr const char* kStart = "1.234";
constexpr const char* kEnd = "6.789";
constexpr const char* kFadeIn = "1";
constexpr const char* kFadeOut = "1.5";

std::size_t ToSample(const char* text, int rate)
{
    return static_cast<std::size_t>(mp3::ParseCutTime(text)->ToSample(rate));
}

// One source, one faded cut and its decodes per kind, made once and shared.
struct FadedCut {
    TempDir dir;
    std::string source, faded;
    CutRun cut;
    Pcm sourceFfmpeg, fadedFfmpeg, sourceMpg123, fadedMpg123;
    std::size_t start = 0, samples = 0, fadeIn = 0, fadeOut = 0;
};

const FadedCut& CutFor(const Kind& kind)
{
    static std::map<std::string, std::unique_ptr<FadedCut>> runs;
    auto& slot = runs[kind.name];
    if (slot)
        return *slot;
    slot = std::make_unique<FadedCut>();
    FadedCut& r = *slot;
    r.source = r.dir / "source.mp3";
    r.faded = r.dir / "faded.mp3";
    const std::string wav = r.dir / "source.wav";
    WriteWav(wav, MakeFixturePcm(kind.rate, kind.channels, 8.0, kind.clicks), kind.rate, kind.channels);
    EncodeMp3(wav, r.source, kind.lame);
    r.cut = RunCut({"--exact", "--fade-in", kFadeIn, "--fade-out", kFadeOut, r.source, kStart, kEnd, r.faded});
    r.start = ToSample(kStart, kind.rate);
    r.samples = ToSample(kEnd, kind.rate) - r.start;
    r.fadeIn = ToSample(kFadeIn, kind.rate);
    r.fadeOut = ToSample(kFadeOut, kind.rate);
    if (r.cut.status == 0) {
        r.sourceFfmpeg = DecodeWithFfmpeg(r.source, kind.channels).Range(r.start, r.samples);
        r.fadedFfmpeg = DecodeWithFfmpeg(r.faded, kind.channels);
        r.sourceMpg123 = DecodeWithMpg123(r.source).Range(r.start, r.samples);
        r.fadedMpg123 = DecodeWithMpg123(r.faded);
    }
    return r;
}

void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.name;
}

class FadeCutTest : public ::testing::TestWithParam<Kind> {
protected:
    const FadedCut& Made()
    {
        const FadedCut& r = CutFor(GetParam());
        EXPECT_EQ(r.cut.status, 0) << r.cut.err;
        return r;
    }
};

// Rises from below -40 dB in the first window to the source's level in the
// last one; falls the same way at the end.
void ExpectFadeCurves(const char* decoder, const FadedCut& r, const Pcm& faded, const Pcm& source, int rate)
{
    SCOPED_TRACE(decoder);
    ASSERT_EQ(faded.Frames(), r.samples);
    const std::size_t window = std::size_t((rate * 20 + 500) / 1000);
    const auto in = LevelsIn20ms(faded.Range(0, r.fadeIn), source.Range(0, r.fadeIn), rate);
    ASSERT_GE(in.size(), 3u);
    ASSERT_TRUE(in.front() && in.back());
    EXPECT_LT(*in.front(), -40.0) << "the first 20 ms are not silent";
    EXPECT_NEAR(*in.back(), 0.0, 0.5) << "the fade-in does not reach the source's level";
    EXPECT_EQ(fade::FirstLevelAgainst(in, true, fade::LevelToleranceDb(std::int64_t(r.fadeIn))), std::nullopt)
        << "the fade-in's level falls back";

    // The fade-out's windows end at the cut's last sample.
    const std::size_t from = r.samples - r.fadeOut / window * window;
    const auto out = LevelsIn20ms(faded.Range(from, r.samples), source.Range(from, r.samples), rate);
    ASSERT_GE(out.size(), 3u);
    ASSERT_TRUE(out.front() && out.back());
    EXPECT_NEAR(*out.front(), 0.0, 0.5) << "the fade-out does not start at the source's level";
    EXPECT_LT(*out.back(), -40.0) << "the last 20 ms are not silent";
    EXPECT_EQ(fade::FirstLevelAgainst(out, false, fade::LevelToleranceDb(std::int64_t(r.fadeOut))), std::nullopt)
        << "the fade-out's level rises again";
}

void ExpectMiddleUntouched(const FadedCut& r, int ch)
{
    ASSERT_EQ(r.fadedFfmpeg.Frames(), r.samples);
    ASSERT_EQ(r.fadedMpg123.Frames(), r.samples);
    // The plan keeps every changed granule's reach inside its fade, so there is
    // no margin to leave out: the middle is whole.
    const std::size_t to = r.samples - r.fadeOut;
    std::size_t firstDiffering = r.samples, worst = 0;
    for (std::size_t i = r.fadeIn * std::size_t(ch); i < to * std::size_t(ch); ++i) {
        if (r.fadedFfmpeg.samples[i] != r.sourceFfmpeg.samples[i])
            firstDiffering = std::min(firstDiffering, i / std::size_t(ch));
        const int off = std::abs(r.fadedMpg123.samples[i] - r.sourceMpg123.samples[i]);
        worst = std::max(worst, std::size_t(off));
    }
    EXPECT_EQ(firstDiffering, r.samples) << "ffmpeg: output sample " << firstDiffering << " differs";
    EXPECT_LE(worst, 1u) << "libmpg123";
}

// Returns the output positions of the granules whose gains were lowered.
std::vector<std::int64_t> ExpectOnlyGainsAndCrcChanged(const FadedCut& r, const Kind& kind)
{
    std::vector<std::int64_t> loweredAt;
    const auto source = ReadFrames(r.source);
    const auto faded = ReadFrames(r.faded);
    if (faded.size() <= 3) {
        ADD_FAILURE() << "no frames in the output";
        return loweredAt;
    }
    // Where the decoder puts each granule: the Info frame's delay plus its own 529.
    const auto tag = mp3::ParseInfoFrame(faded[0].header, faded[0].bytes.data(), faded[0].bytes.size());
    if (!tag) {
        ADD_FAILURE() << "no Info frame";
        return loweredAt;
    }
    const std::int64_t lag = std::int64_t(tag->encoderDelay) + 529;
    // Output frame 0 is the Info frame, frame 1 the built reservoir frame; the
    // rest are source frames in order. Find where they start in the source.
    std::size_t first = 2;
    std::optional<std::size_t> at;
    for (std::size_t k = 0; k + (faded.size() - first) <= source.size() && !at; ++k) {
        bool all = true;
        for (std::size_t i = first; i < faded.size() && all; ++i)
            all = WithoutGainsAndCrc(faded[i]) == WithoutGainsAndCrc(source[k + i - first]);
        if (all)
            at = k;
    }
    if (!at) {
        ADD_FAILURE() << "the output's frames are not the source's, gains and CRC aside";
        return loweredAt;
    }

    std::size_t lowered = 0, shortBlocks = 0, midSide = 0;
    for (std::size_t i = first; i < faded.size(); ++i) {
        const FileFrame& out = faded[i];
        const FileFrame& in = source[*at + i - first];
        bool changed = false;
        for (int g = 0; g < out.side.granules; ++g) {
            int steps = -1;
            for (int c = 0; c < out.side.channels; ++c) {
                const int s = in.side.gr[g][c].globalGain - out.side.gr[g][c].globalGain;
                EXPECT_GE(s, 0) << "frame " << i << ": a gain was raised";
                // Every channel moves by the same steps, unless one stops at 0.
                if (out.side.gr[g][c].globalGain != 0) {
                    if (steps >= 0) {
                        EXPECT_EQ(s, steps) << "frame " << i << ": the channels' gains moved apart";
                    }
                    steps = s;
                }
                const std::int64_t slot =
                    std::int64_t((i - 1) * std::size_t(out.side.granules) + std::size_t(g)) * 576 - lag;
                if (s > 0 && (loweredAt.empty() || loweredAt.back() != slot))
                    loweredAt.push_back(slot);
                changed = changed || s > 0;
                if (s > 0 && out.side.gr[g][c].blockType == 2)
                    ++shortBlocks;
            }
        }
        if (!changed) {
            EXPECT_EQ(out.bytes, in.bytes) << "frame " << i << " changed although none of its gains did";
            continue;
        }
        ++lowered;
        if (out.header.channelMode == 1 && (out.header.modeExtension & 2))
            ++midSide;
        if (out.header.crc) {
            EXPECT_EQ(mp3::FrameCrc(out.header, out.bytes.data()), (out.bytes[4] << 8) | out.bytes[5])
                << "frame " << i << ": stale CRC";
        }
    }
    EXPECT_GT(lowered, 0u);
    ::testing::Test::RecordProperty("lowered_frames", std::to_string(lowered));
    if (kind.clicks) {
        EXPECT_GT(shortBlocks, 0u) << "the fixture should put short blocks into the fades";
    }
    if (kind.channels == 2 && std::find(kind.lame.begin(), kind.lame.end(), "f") != kind.lame.end()) {
        EXPECT_GT(midSide, 0u) << "the fixture should put mid/side frames into the fades";
    }
    return loweredAt;
}

// How far the sound of the last lowered granule of the fade-in reaches: the
// plan counts on mp3::kGranuleReach after its slot's start; the rest of the
// margin is what the overlap and the synthesis filter carry past its 576
// samples (recorded as fade_in_margin_after_slot).
void MeasureReach(const FadedCut& r, const std::vector<std::int64_t>& loweredAt, int ch)
{
    std::int64_t lastIn = std::numeric_limits<std::int64_t>::min();
    std::int64_t firstOut = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t p : loweredAt) {
        if (p < std::int64_t(r.fadeIn))
            lastIn = std::max(lastIn, p);
        else
            firstOut = std::min(firstOut, p);
    }
    ASSERT_NE(lastIn, std::numeric_limits<std::int64_t>::min());
    ASSERT_NE(firstOut, std::numeric_limits<std::int64_t>::max());
    std::int64_t lastChanged = -1, firstChangedOut = -1;
    for (std::size_t f = 0; f < r.samples; ++f) {
        bool differs = false;
        for (int c = 0; c < ch; ++c)
            differs = differs || r.fadedFfmpeg.samples[f * std::size_t(ch) + std::size_t(c)] !=
                                     r.sourceFfmpeg.samples[f * std::size_t(ch) + std::size_t(c)];
        if (differs && f < r.fadeIn)
            lastChanged = std::int64_t(f);
        if (differs && f >= r.fadeIn && firstChangedOut < 0)
            firstChangedOut = std::int64_t(f);
    }
    EXPECT_GT(lastChanged, std::int64_t(r.fadeIn) / 2) << "the fade-in leaves its second half alone";
    EXPECT_LT(lastChanged - lastIn, mp3::kGranuleReach) << "a granule sounds further than the plan counts on";
    EXPECT_GE(firstChangedOut, firstOut) << "the fade-out changes sound before its first lowered granule";
    ::testing::Test::RecordProperty("fade_in_last_changed_sample", std::to_string(lastChanged));
    ::testing::Test::RecordProperty("fade_in_reach", std::to_string(lastChanged - lastIn + 1));
    ::testing::Test::RecordProperty("fade_in_margin_after_slot", std::to_string(lastChanged - lastIn + 1 - 576));
}

// One test per kind, so that each kind is encoded, cut and decoded once:
//  - the level against the source, in 20 ms windows, rises from below -40 dB
//    to 0 dB through the fade-in and falls back through the fade-out, with
//    both decoders;
//  - between the fades the samples are the source's (ffmpeg bit for bit,
//    libmpg123 within 1);
//  - the frames differ from the source's only in lowered gains and the CRC.
TEST_P(FadeCutTest, FadesInAndOutAndLeavesTheRestAsItWas)
{
    const FadedCut& r = Made();
    ASSERT_EQ(r.cut.status, 0);
    ExpectFadeCurves("ffmpeg", r, r.fadedFfmpeg, r.sourceFfmpeg, GetParam().rate);
    ExpectFadeCurves("libmpg123", r, r.fadedMpg123, r.sourceMpg123, GetParam().rate);
    ExpectMiddleUntouched(r, GetParam().channels);
    MeasureReach(r, ExpectOnlyGainsAndCrcChanged(r, GetParam()), GetParam().channels);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FadeCutTest,
    ::testing::Values(Kind{"mpeg1_mid_side", 44100, 2, false, {"-b", "128", "-m", "f"}},
                      Kind{"mpeg1_short_blocks", 44100, 2, true, {"-b", "160", "-m", "j"}},
                      Kind{"mpeg1_crc", 48000, 2, false, {"-b", "128", "-p"}},
                      // A cut of several times what the cut writes at once.
                      Kind{"mpeg1_320k_crc", 48000, 2, false, {"-b", "320", "-p"}},
                      Kind{"mpeg2_mono_22k", 22050, 1, false, {"-b", "32", "-m", "m"}},
                      Kind{"mpeg2_mono_24k_crc", 24000, 1, true, {"-b", "40", "-m", "m", "-p"}},
                      Kind{"mpeg25_mono_8k", 8000, 1, false, {"-b", "8", "-m", "m"}},
                      Kind{"mpeg25_stereo_11k", 11025, 2, false, {"-b", "32", "-m", "j", "--resample", "11.025"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Refusals: one line on standard error, nothing written.
struct Refusal {
    const char* name;
    std::vector<std::string> options;  // before INPUT START END OUTPUT
    const char* start;
    const char* end;
    int status;
    const char* says;
};

void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class FadeRefusalTest : public ::testing::TestWithParam<Refusal> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        WriteWav(*s_dir / "s.wav", MakeFixturePcm(44100, 2, 4.0, false), 44100, 2);
        EncodeMp3(*s_dir / "s.wav", *s_dir / "song.mp3", {"-b", "128"});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir* s_dir;
};
TempDir* FadeRefusalTest::s_dir = nullptr;

TEST_P(FadeRefusalTest, RefusesWithOneLineAndWritesNothing)
{
    const Refusal& c = GetParam();
    const std::string output = *s_dir / (std::string(c.name) + ".mp3");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {*s_dir / "song.mp3", c.start, c.end, output});
    const CutRun r = RunCut(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FadeRefusalTest,
    ::testing::Values(Refusal{"negative_fade_in", {"--exact", "--fade-in", "-1"}, "1", "3", 2, "--fade-in must not be negative"},
                      Refusal{"negative_fade_out", {"--exact", "--fade-out", "-0.5"}, "1", "3", 2, "--fade-out must not be negative"},
                      Refusal{"not_seconds", {"--exact", "--fade-in", "soft"}, "1", "3", 2, "--fade-in takes seconds"},
                      Refusal{"proportional", {"--proportional", "--fade-in", "1"}, "1", "3", 2,
                              "only with INPUT START END OUTPUT, --exact"},
                      Refusal{"longer_than_the_cut", {"--exact", "--fade-in", "1.2", "--fade-out", "0:00.900"}, "1", "3", 1,
                              "longer than the cut"},
                      Refusal{"too_short", {"--exact", "--fade-out", "0.01"}, "1", "3", 1, "--fade-out must be 0 or at least 0.058 s"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FadeHelp, NamesTheCurve)
{
    const CutRun r = RunCut({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--fade-in"), std::string::npos);
    EXPECT_NE(r.out.find("equal dB per unit of time"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The check after writing, run on files it must reject: a cut that does not
// fade at all, and a faded cut with one granule of the fade-in lowered 8 more
// steps (a dip of 12 dB).
// The check as the cut runs it, on libmpg123's decodes of a written cut
// and of the source.
std::string CheckWritten(const mp3::FrameEditor& editor, const std::string& cut, const std::string& source,
                         const mp3::CutPlan& plan)
{
    const auto output = decode::SongDecoder::Open(cut);
    const auto original = decode::SongDecoder::Open(source);
    if (!output || !original)
        return "undecodable";
    auto fill = [](decode::SongDecoder& d, std::uint64_t at, std::size_t n, std::vector<std::int16_t>& pcm) {
        const auto channels = static_cast<std::size_t>(d.Channels());
        pcm.assign(n * channels, 0);
        std::size_t got = 0;
        if (!d.Seek(at))
            return false;
        while (got < n) {
            const std::size_t k = d.Read(pcm.data() + got * channels, n - got);
            if (k == 0)
                break;
            got += k;
        }
        return got == n;
    };
    return editor.checkSamples(
        [&](std::uint64_t from, std::size_t n, std::vector<std::int16_t>& out, std::vector<std::int16_t>& in) {
            return fill(*output, from, n, out) && fill(*original, plan.startSample + from, n, in);
        },
        plan);
}

class FadeCheckTest : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;
    void SetUp() override
    {
        source = dir / "source.mp3";
        WriteWav(dir / "s.wav", MakeFixturePcm(kRate, 2, 5.0, false), kRate, 2);
        EncodeMp3(dir / "s.wav", source, {"-b", "128"});
        fades.fadeIn = *mp3::ParseCutTime("1");
        fades.fadeOut = *mp3::ParseCutTime("1");
        plan.sampleRate = kRate;
        plan.channels = 2;
        plan.startSample = ToSample("1", kRate);
        plan.endSample = ToSample("4", kRate);
        editor = fade::MakeFadeEditor(fades);
        editor.ranges(plan);
    }
    std::string Cut(const std::vector<std::string>& options, const std::string& name)
    {
        std::vector<std::string> args = options;
        args.insert(args.end(), {source, "1", "4", dir / name});
        const CutRun r = RunCut(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir / name;
    }
    TempDir dir;
    std::string source;
    fade::FadeRequest fades;
    mp3::CutPlan plan;
    mp3::FrameEditor editor;
};

TEST_F(FadeCheckTest, AcceptsTheFadedCutAndRejectsOneThatDoesNotFadeOrDips)
{
    const std::string faded = Cut({"--exact", "--fade-in", "1", "--fade-out", "1"}, "faded.mp3");
    EXPECT_EQ(CheckWritten(editor, faded, source, plan), "");

    const std::string hard = Cut({"--exact"}, "hard.mp3");
    EXPECT_NE(CheckWritten(editor, hard, source, plan).find("first 20 ms are not silent"), std::string::npos);

    // Output frame 0 is the Info frame; the fade-in's middle (0.5 s) is about
    // granule 0.5 × 44100 / 576 ≈ 38 after the cut's first, frame ~20 of the audio.
    auto frames = ReadFrames(faded);
    auto bytes = ReadBytes(faded);
    FileFrame& f = frames.at(22);
    for (int c = 0; c < f.side.channels; ++c) {
        const auto& gc = f.side.gr[0][c];
        mp3::SetGlobalGain(bytes.data() + f.offset, gc, static_cast<std::uint8_t>(std::max(0, gc.globalGain - 8)));
    }
    const std::string dipped = dir / "dipped.mp3";
    WriteBytes(dipped, bytes);
    EXPECT_NE(CheckWritten(editor, dipped, source, plan).find("the fade-in's level goes the wrong way"), std::string::npos)
        << CheckWritten(editor, dipped, source, plan);
}

}  // namespace
