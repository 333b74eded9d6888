// Sources with damaged side information: each decoder plays the cut as it
// plays the source there, or the cut says in one warning line what ffmpeg
// does otherwise. Each source is a lame encoding of known PCM with one
// field of one frame changed: a big_values past 288 or a window-switched
// granule of block type 0 (ffmpeg drops such a frame, libmpg123 plays it),
// a part2_3_length or a main_data_begin that leaves ffmpeg's bit reservoir
// short at the cut's first frames (it silences granules there).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "ExactSupport.h"
#include "FakeDialog.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"
#include "mp3/FrameDamage.h"
#include "mp3/FrameHeader.h"
#include "mp3/SideInfo.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void PutBits(Bytes& file, std::uint64_t bit, int n, unsigned value)
{
    for (int i = n - 1; i >= 0; --i, ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        file[bit / 8] = static_cast<unsigned char>((value >> i) & 1u ? file[bit / 8] | mask : file[bit / 8] & ~mask);
    }
}

enum class Damage {
    BigValues,      // big_values 300 in granule 0, channel 0
    BlockType0,     // granule 0, channel 0 switched to windows of block type 0
    LongerGranule,  // the last granule's part2_3_length 1600 bits longer
    ReachFurther,   // main_data_begin as far back as it goes
};

void DamageFrame(Bytes& file, const FrameInfo& at, Damage damage)
{
    const auto h = mp3::ParseFrameHeader(&file[at.offset]);
    const mp3::SideInfo side = mp3::ParseSideInfo(*h, &file[at.offset]);
    const std::uint64_t frameBit = at.offset * 8;
    const bool mpeg1 = h->version == mp3::MpegVersion::Mpeg1;
    // Fields around global_gain: part2_3_length 21 bits before, big_values
    // 9 before, the window-switching flag after scalefac_compress.
    const mp3::GranuleChannel& first = side.gr[0][0];
    const mp3::GranuleChannel& last = side.gr[side.granules - 1][side.channels - 1];
    switch (damage) {
    case Damage::BigValues:
        PutBits(file, frameBit + first.globalGainBit - 9, 9, 300);
        break;
    case Damage::BlockType0:
        PutBits(file, frameBit + first.globalGainBit + 8 + (mpeg1 ? 4 : 9), 3, 0b100);
        break;
    case Damage::LongerGranule:
        PutBits(file, frameBit + last.globalGainBit - 21, 12, std::min(4095u, last.part2_3_length + 1600u));
        break;
    case Damage::ReachFurther:
        PutBits(file, frameBit + h->SideInfoOffset() * 8, mpeg1 ? 9 : 8, mpeg1 ? 511 : 255);
        break;
    }
    mp3::UpdateFrameCrc(*h, &file[at.offset]);
}

struct DamageCase {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs;
    Damage damage;
    // The damaged frame, counted from the one holding START (0).
    int frameFromStart;
    const char* start;
    const char* end;
    // What the warning line says; none when both decoders play the cut as
    // they play the source.
    std::vector<std::string> warning;
    // Frames ffmpeg drops from the cut, as from the source.
    unsigned dropped;
    // ffmpeg reads one of the cut's first frames from a short reservoir in
    // the source: the damage is where the cut must repeat it.
    bool shortReservoirInSource;
};
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedFramesTest : public ::testing::TestWithParam<DamageCase> {
protected:
    TempDir m_dir;
};

TEST_P(DamagedFramesTest, EachDecoderPlaysTheCutAsTheSourceOrTheWarningSaysHowNot)
{
    const DamageCase& c = GetParam();
    const std::string wav = m_dir / "song.wav", clean = m_dir / "clean.mp3", source = m_dir / "damaged.mp3";
    WriteWav(wav, FixturePcm(c.rate, c.channels, 4000), c.rate, c.channels);
    EncodeMp3(wav, clean, c.lameArgs);
    const Layout layout = ReadLayout(clean);
    ASSERT_TRUE(layout.xing.lame) << "the song needs its LAME tag for gapless decoding";
    const std::uint64_t spf = std::uint64_t(layout.samplesPerFrame);
    const std::uint64_t start = SampleAt(c.start, c.rate), end = SampleAt(c.end, c.rate);
    // frames[0] is the Info frame; audio frame f holds raw samples [f·spf, (f+1)·spf).
    const std::uint64_t startFrame = (start + layout.xing.delay + 529) / spf;
    Bytes file = ReadBytes(clean);
    DamageFrame(file, layout.frames.at(std::size_t(std::int64_t(startFrame) + c.frameFromStart + 1)), c.damage);
    WriteBytes(source, file);

    if (c.shortReservoirInSource) {
        // ffmpeg silences granules of the first kept frames when it plays the source.
        mp3::FfmpegReservoir held;
        bool concealed = false;
        const std::uint64_t leadIn = spf == 1152 ? 1 : 2;
        for (std::size_t f = 1; f < layout.frames.size() && f <= startFrame + 1; ++f) {
            const FrameInfo& frame = layout.frames[f];
            const auto h = mp3::ParseFrameHeader(&file[frame.offset]);
            const mp3::FfmpegFrameReading r = mp3::ReadAsFfmpeg(*h, &file[frame.offset], frame.size, held);
            concealed = concealed || (f - 1 + leadIn >= startFrame && r.silencedGranules > 0);
            held = r.after;
        }
        ASSERT_TRUE(concealed) << "the damage leaves ffmpeg's reservoir whole where the cut starts";
    }

    const std::string out = m_dir / "cut.mp3";
    std::string said;
    ASSERT_EQ(RunCommand(ShellQuote(ORVIKTA_CUT) + " --exact " + ShellQuote(source) + " " + c.start + " " + c.end +
                             " " + ShellQuote(out),
                         nullptr, &said),
              0)
        << said;
    if (c.warning.empty()) {
        EXPECT_EQ(said.find("warning"), std::string::npos) << said;
    } else {
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const std::string& words : c.warning)
            EXPECT_NE(said.find(words), std::string::npos) << said;
    }

    const auto sourceFfmpeg = DecodeWithFfmpeg(source), cutFfmpeg = DecodeWithFfmpeg(out);
    const auto sourceMpg123 = DecodeWithMpg123(source), cutMpg123 = DecodeWithMpg123(out);
    ASSERT_TRUE(sourceFfmpeg && cutFfmpeg && sourceMpg123 && cutMpg123);
    const std::size_t ch = std::size_t(c.channels);
    // ffmpeg plays the frames it drops nowhere: the cut is the source's
    // ffmpeg samples from START on, as many fewer as it drops.
    const std::uint64_t played = end - start - c.dropped * spf;
    ASSERT_LE((start + played) * ch, sourceFfmpeg->samples.size());
    const std::vector<std::int16_t> ffmpegWanted(sourceFfmpeg->samples.begin() + std::ptrdiff_t(start * ch),
                                                 sourceFfmpeg->samples.begin() + std::ptrdiff_t((start + played) * ch));
    EXPECT_EQ(cutFfmpeg->samples.size(), ffmpegWanted.size()) << "ffmpeg plays another length";
    EXPECT_TRUE(cutFfmpeg->samples == ffmpegWanted) << "ffmpeg: not bit for bit its reading of the source";
    // libmpg123 plays every frame: the promised length, its own samples.
    ASSERT_EQ(cutMpg123->samples.size(), (end - start) * ch) << "libmpg123 plays another length";
    ASSERT_LE(end * ch, sourceMpg123->samples.size());
    EXPECT_LE(LargestDifference(cutMpg123->samples.data(), sourceMpg123->samples.data() + start * ch,
                                cutMpg123->samples.size()),
              1)
        << "libmpg123: not its own reading of the source";
}

const std::vector<std::string> kMpeg1{"-b", "128"};
const std::vector<std::string> kMpeg2{"-b", "64"};

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFramesTest, ::testing::Values(
    DamageCase{"BigValuesInTheRange", 44100, 2, kMpeg1, Damage::BigValues, 20, "1.0", "2.5",
               {"1 damaged frame", "big_values past 288", "plays 0.026 s short"}, 1, false},
    DamageCase{"BlockType0InTheRange", 44100, 2, kMpeg1, Damage::BlockType0, 20, "1.0", "2.5",
               {"1 damaged frame", "block type 0", "plays 0.026 s short"}, 1, false},
    // Its first wanted samples are lost in ffmpeg, which then trims the start from the next frame's.
    DamageCase{"DroppedFrameHoldsStart", 44100, 2, kMpeg1, Damage::BigValues, 0, "1.0", "2.5",
               {"starts 0.026 s late and plays 0.026 s short"}, 1, false},
    DamageCase{"Mpeg2BigValuesInTheRange", 22050, 2, kMpeg2, Damage::BigValues, 10, "1.0", "2.5",
               {"1 damaged frame", "plays 0.026 s short"}, 1, false},
    // The frame before the first kept one reads on into what the first one reaches back for.
    DamageCase{"LongerGranuleBeforeTheCut", 44100, 2, kMpeg1, Damage::LongerGranule, -2, "1.0", "2.5", {}, 0, true},
    DamageCase{"FirstKeptFrameReachesFurther", 44100, 2, kMpeg1, Damage::ReachFurther, -1, "1.0", "2.5", {}, 0, true},
    DamageCase{"Mpeg2LongerGranuleBeforeTheCut", 22050, 2, kMpeg2, Damage::LongerGranule, -3, "1.0", "2.5", {}, 0,
               true}),
    [](const auto& row) { return std::string(row.param.name); });

// A 44.1 kHz stereo song of 4 s whose audio frame `frame` ffmpeg rejects.
std::string SongWithRejectedFrame(const TempDir& dir, std::size_t frame)
{
    const std::string wav = dir / "song.wav", clean = dir / "clean.mp3", damaged = dir / "damaged.mp3";
    WriteWav(wav, FixturePcm(44100, 2, 4000), 44100, 2);
    EncodeMp3(wav, clean, kMpeg1);
    Bytes file = ReadBytes(clean);
    DamageFrame(file, ReadLayout(clean).frames.at(frame + 1), Damage::BigValues);
    WriteBytes(damaged, file);
    return damaged;
}

// The window's save: its success message, then the warning in a box of its own.
TEST(DamagedFramesWindow, SaveShowsTheWarningAfterItsSuccessMessage)
{
    TempDir dir;
    const std::string song = SongWithRejectedFrame(dir, 60);  // 1.57 s
    dialog::g_strFilePath = song;
    dialog::g_dwTotalMs = 4000;
    FakeDialog dlg;
    dialog::CClipCommands clip(dlg, save::SaveFromDialog);
    TypeRange(dlg, clip, "1", "3");
    dlg.saveAsAnswer = dir / "clip.mp3";
    clip.OnSave();
    ASSERT_EQ(dlg.messages.size(), 2u);
    EXPECT_EQ(dlg.messages[0].text, save::SavedMessage(dir / "clip.mp3"));
    EXPECT_EQ(dlg.messages[0].icon, dialog::MessageIcon::Information);
    EXPECT_EQ(dlg.messages[1].icon, dialog::MessageIcon::Warning);
    EXPECT_NE(dlg.messages[1].text.find("1个损坏的帧"), std::string::npos) << dlg.messages[1].text;
    EXPECT_NE(dlg.messages[1].text.find("短26毫秒"), std::string::npos) << dlg.messages[1].text;

    // A range without the damaged frame says nothing more.
    dlg.messages.clear();
    TypeRange(dlg, clip, "2", "3");
    dlg.saveAsAnswer = dir / "later.mp3";
    clip.OnSave();
    ASSERT_EQ(dlg.messages.size(), 1u);
    EXPECT_EQ(dlg.messages[0].icon, dialog::MessageIcon::Information);
}

// The album split names the track that holds the damaged frame.
TEST(DamagedFramesSplit, TheWarningIsPrintedForItsTrackAlone)
{
    TempDir dir;
    const std::string song = SongWithRejectedFrame(dir, 60);
    std::string said;
    ASSERT_EQ(RunCommand(ShellQuote(ORVIKTA_CUT) + " --split-at 1,2.5 " + ShellQuote(song) + " " +
                             ShellQuote(dir / "parts"),
                         nullptr, &said),
              0)
        << said;
    EXPECT_EQ(said.find("track 1:"), std::string::npos) << said;
    EXPECT_NE(said.find("warning: track 2: 1 damaged frame"), std::string::npos) << said;
    EXPECT_EQ(said.find("track 3:"), std::string::npos) << said;
    EXPECT_EQ(said.find("warning"), said.rfind("warning")) << said;
}

}  // namespace
