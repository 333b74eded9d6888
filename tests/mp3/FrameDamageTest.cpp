// How ffmpeg's decoder reads a frame, from frames written bit by bit: each
// case holds one frame's side information and the reservoir the decoder
// holds before it, and names what ffmpeg makes of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp3/FrameDamage.h"
#include "mp3/FrameHeader.h"

namespace {

using mp3::DropCause;
using mp3::FfmpegReservoir;
using mp3::FrameFate;

struct Granule {
    std::uint16_t part2_3_length = 0;
    std::uint16_t bigValues = 0;
    bool windowSwitching = false;
    std::uint8_t blockType = 0;
};

class BitWriter {
public:
    explicit BitWriter(std::vector<unsigned char>& bytes, std::size_t bit) : m_bytes(bytes), m_bit(bit) {}
    void Put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i, ++m_bit)
            if ((value >> i) & 1u)
                m_bytes[m_bit / 8] = static_cast<unsigned char>(m_bytes[m_bit / 8] | (0x80u >> (m_bit % 8)));
    }

private:
    std::vector<unsigned char>& m_bytes;
    std::size_t m_bit;
};

// A whole frame of zeros but for its header and the side-information
// fields the decoder's verdict depends on.
std::vector<unsigned char> MakeFrame(const std::array<unsigned char, 4>& header, unsigned mainDataBegin,
                                     const Granule (&gr)[2][2], unsigned scfsi = 0)
{
    const auto h = mp3::ParseFrameHeader(header.data());
    std::vector<unsigned char> frame(h->FrameBytes(), 0);
    std::copy(header.begin(), header.end(), frame.begin());
    const bool mpeg1 = h->version == mp3::MpegVersion::Mpeg1;
    const int channels = h->Channels();
    BitWriter w(frame, h->SideInfoOffset() * 8);
    w.Put(mainDataBegin, mpeg1 ? 9 : 8);
    w.Put(0, mpeg1 ? (channels == 1 ? 5 : 3) : channels);  // private bits
    if (mpeg1)
        for (int c = 0; c < channels; ++c)
            w.Put(scfsi, 4);
    for (int g = 0; g < h->Granules(); ++g) {
        for (int c = 0; c < channels; ++c) {
            const Granule& x = gr[g][c];
            w.Put(x.part2_3_length, 12);
            w.Put(x.bigValues, 9);
            w.Put(0, 8);               // global_gain
            w.Put(0, mpeg1 ? 4 : 9);   // scalefac_compress
            w.Put(x.windowSwitching ? 1 : 0, 1);
            if (x.windowSwitching) {
                w.Put(x.blockType, 2);
                w.Put(0, 1 + 10 + 9);  // mixed, table_select ×2, subblock_gain ×3
            } else {
                w.Put(0, 15 + 4 + 3);  // table_select ×3, region counts
            }
            w.Put(0, mpeg1 ? 3 : 2);
        }
    }
    return frame;
}

// MPEG-1 44.1 kHz 128 kbit/s stereo: 417 bytes, 381 of main data.
constexpr std::array<unsigned char, 4> kStereo{0xFF, 0xFB, 0x90, 0x00};
// The same with a CRC: 379 bytes of main data.
constexpr std::array<unsigned char, 4> kStereoCrc{0xFF, 0xFA, 0x90, 0x00};
// The same mono: 396 bytes of main data.
constexpr std::array<unsigned char, 4> kMono{0xFF, 0xFB, 0x90, 0xC0};
// MPEG-1 44.1 kHz 320 kbit/s stereo: 1044 bytes, 1008 of main data.
constexpr std::array<unsigned char, 4> kStereo320{0xFF, 0xFB, 0xE0, 0x00};
// MPEG-2 22.05 kHz 64 kbit/s stereo: 208 bytes, one granule, 187 of main data.
constexpr std::array<unsigned char, 4> kMpeg2{0xFF, 0xF3, 0x80, 0x00};

constexpr Granule kLong{400, 100, false, 0};

struct DamageCase {
    const char* name;
    std::array<unsigned char, 4> header;
    unsigned mainDataBegin;
    Granule gr[2][2];
    FfmpegReservoir before;
    FrameFate fate;
    DropCause cause;
    int silenced;
    bool foreign;
    bool overrun;
    FfmpegReservoir after;
};

class FfmpegReading : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FfmpegReading, OfOneFrame)
{
    const DamageCase& c = GetParam();
    const std::vector<unsigned char> frame = MakeFrame(c.header, c.mainDataBegin, c.gr);
    const auto h = mp3::ParseFrameHeader(frame.data());
    const mp3::FfmpegFrameReading r = mp3::ReadAsFfmpeg(*h, frame.data(), frame.size(), c.before);
    EXPECT_EQ(r.fate, c.fate);
    EXPECT_EQ(r.dropCause, c.cause);
    EXPECT_EQ(r.silencedGranules, c.silenced);
    EXPECT_EQ(r.foreignBytes, c.foreign);
    EXPECT_EQ(r.overrun, c.overrun);
    EXPECT_EQ(r.after.held, c.after.held);
    EXPECT_EQ(r.after.genuine, c.after.genuine);
}

INSTANTIATE_TEST_SUITE_P(Frames, FfmpegReading, ::testing::Values(
    // 100 bytes back into 300 held; 200 bytes read, so 100 of its own 381 are read and 281 left.
    DamageCase{"MainDataInsideTheReservoir", kStereo, 100, {{kLong, kLong}, {kLong, kLong}}, {300, 300},
               FrameFate::Decoded, DropCause::None, 0, false, false, {281, 281}},
    DamageCase{"BigValues288IsTheLimit", kStereo, 100, {{kLong, kLong}, {kLong, {400, 288, false, 0}}}, {300, 300},
               FrameFate::Decoded, DropCause::None, 0, false, false, {281, 281}},
    // Rejected: the frame's last 413 bytes stay, of which the last 381 are main data.
    DamageCase{"BigValuesPast288InTheLastGranule", kStereo, 100, {{kLong, kLong}, {kLong, {400, 289, false, 0}}},
               {300, 300}, FrameFate::Dropped, DropCause::BigValues, 0, false, false, {413, 381}},
    DamageCase{"BlockType0WithWindowSwitching", kStereo, 100, {{kLong, {400, 100, true, 0}}, {kLong, kLong}},
               {300, 300}, FrameFate::Dropped, DropCause::BlockType, 0, false, false, {413, 381}},
    DamageCase{"ShortBlocksAreNoDamage", kStereo, 100, {{kLong, {400, 100, true, 2}}, {{400, 100, true, 1}, kLong}},
               {300, 300}, FrameFate::Decoded, DropCause::None, 0, false, false, {281, 281}},
    DamageCase{"RejectedMonoFrame", kMono, 0, {{kLong, {}}, {{400, 300, false, 0}, {}}}, {0, 0}, FrameFate::Dropped,
               DropCause::BigValues, 0, false, false, {413, 396}},
    DamageCase{"RejectedFrameWithCrcKeepsItsCrcAndSideInfo", kStereoCrc, 0, {{kLong, kLong}, {{0, 300, false, 0}, kLong}},
               {0, 0}, FrameFate::Dropped, DropCause::BigValues, 0, false, false, {413, 379}},
    // 300 back with 200 held: granule 0 (1000 bits) is silence; granule 1
    // starts 200 bits into the reservoir and ends at bit 1000 of its 1600.
    DamageCase{"MainDataBeforeTheReservoirSilencesGranule0", kStereo, 300,
               {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}}, {200, 200}, FrameFate::Concealed,
               DropCause::None, 1, false, false, {75 + 381, 75 + 381}},
    DamageCase{"BothGranulesSilenced", kStereo, 400, {{{100, 0, false, 0}, {100, 0, false, 0}},
               {{100, 0, false, 0}, {100, 0, false, 0}}}, {100, 100}, FrameFate::Concealed, DropCause::None, 2, false,
               false, {100 + 381, 100 + 381}},
    // The stream's first frame reaching back for nothing but silence loses nothing.
    DamageCase{"EmptyGranulesBeforeTheReservoir", kStereo, 50, {{{}, {}}, {{}, {}}}, {0, 0}, FrameFate::Decoded,
               DropCause::None, 0, false, false, {381, 381}},
    // After a rejected frame: 400 back into 413 held reaches 19 bytes of its side information.
    DamageCase{"MainDataInTheSideInfoOfARejectedFrame", kStereo, 400,
               {{{1000, 0, false, 0}, {1000, 0, false, 0}}, {{1000, 0, false, 0}, {1000, 0, false, 0}}}, {413, 381},
               FrameFate::Concealed, DropCause::None, 0, true, false, {281, 281}},
    DamageCase{"MainDataInTheGenuineReservoirAfterARejectedFrame", kStereo, 381,
               {{{1000, 0, false, 0}, {1000, 0, false, 0}}, {{1000, 0, false, 0}, {1000, 0, false, 0}}}, {413, 381},
               FrameFate::Decoded, DropCause::None, 0, false, false, {262, 262}},
    // 500 bytes of main data from its own 381.
    DamageCase{"MainDataPastTheFrame", kStereo, 0, {{{1000, 0, false, 0}, {1000, 0, false, 0}},
               {{1000, 0, false, 0}, {1000, 0, false, 0}}}, {0, 0}, FrameFate::Concealed, DropCause::None, 0, false,
               true, {413, 381}},
    // 200 back into 300 held, 100 read: 100 of the reservoir stay before its own 381.
    DamageCase{"ReadingEndsInTheReservoir", kStereo, 200, {{{200, 0, false, 0}, {200, 0, false, 0}},
               {{200, 0, false, 0}, {200, 0, false, 0}}}, {300, 300}, FrameFate::Decoded, DropCause::None, 0, false,
               false, {100 + 381, 100 + 381}},
    DamageCase{"ForeignBytesLeftUnreadStayForeign", kStereo, 200, {{{200, 0, false, 0}, {200, 0, false, 0}},
               {{200, 0, false, 0}, {200, 0, false, 0}}}, {300, 50}, FrameFate::Concealed, DropCause::None, 0, true,
               false, {100 + 381, 50 + 381}},
    // Only a frame's last 512 bytes are kept.
    DamageCase{"LongFrameKeeps512", kStereo320, 0, {{{200, 0, false, 0}, {200, 0, false, 0}},
               {{200, 0, false, 0}, {200, 0, false, 0}}}, {0, 0}, FrameFate::Decoded, DropCause::None, 0, false,
               false, {512, 512}},
    DamageCase{"LongFrameAfterReadingEndsInTheReservoir", kStereo320, 100, {{{100, 0, false, 0}, {100, 0, false, 0}},
               {{100, 0, false, 0}, {100, 0, false, 0}}}, {200, 200}, FrameFate::Decoded, DropCause::None, 0, false,
               false, {50 + 512, 512}},
    // One granule, 8-bit main_data_begin: 200 back with 150 held silences it.
    DamageCase{"Mpeg2GranuleSilenced", kMpeg2, 200, {{{300, 0, false, 0}, {300, 0, false, 0}}, {}}, {150, 150},
               FrameFate::Concealed, DropCause::None, 1, false, false, {125 + 187, 125 + 187}},
    DamageCase{"Mpeg2BlockType0", kMpeg2, 0, {{kLong, {400, 100, true, 0}}, {}}, {150, 150}, FrameFate::Dropped,
               DropCause::BlockType, 0, false, false, {204, 187}}),
    [](const auto& row) { return std::string(row.param.name); });

// Granule 1 may take its scale factors from granule 0; where granule 0 is
// silence, ffmpeg gives it those of the last granule 0 it read.
TEST(FfmpegReading, SilencedGranule0LeavesGranule1TheScaleFactorsOfAnEarlierFrame)
{
    const Granule (&gr)[2][2] = {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}};
    for (const unsigned scfsi : {0u, 0b0101u}) {
        const std::vector<unsigned char> frame = MakeFrame(kStereo, 300, gr, scfsi);
        const auto h = mp3::ParseFrameHeader(frame.data());
        const auto r = mp3::ReadAsFfmpeg(*h, frame.data(), frame.size(), {200, 200});
        EXPECT_EQ(r.silencedGranules, 1);
        EXPECT_EQ(r.earlierScaleFactors, scfsi != 0);
        // Read from its own granule 0 when the reservoir holds it.
        EXPECT_FALSE(mp3::ReadAsFfmpeg(*h, frame.data(), frame.size(), {300, 300}).earlierScaleFactors);
    }
}

// The frame built to carry the reservoir before the cut's first source frame.
struct StartCase {
    const char* name;
    std::optional<FfmpegReservoir> sourceBefore;
    unsigned mainDataBegin;  // of the first source frame
    Granule gr[2][2];
    std::optional<std::size_t> leave;  // chosen
    std::uint32_t differing;
};

class ReservoirFrameChoice : public ::testing::TestWithParam<StartCase> {};

TEST_P(ReservoirFrameChoice, MatchesTheSourcesReadingWherePossible)
{
    const StartCase& c = GetParam();
    const std::vector<unsigned char> first = MakeFrame(kStereo, c.mainDataBegin, c.gr);
    const mp3::FrameBytes kept{*mp3::ParseFrameHeader(first.data()), first.data(), first.size()};
    std::vector<unsigned char> reservoir(600);
    for (std::size_t i = 0; i < reservoir.size(); ++i)
        reservoir[i] = static_cast<unsigned char>(i * 7 + 1);

    const mp3::ReservoirChoice choice = mp3::ChooseReservoirFrame({kept}, c.sourceBefore, reservoir);
    EXPECT_EQ(choice.shape.leave, c.leave);
    EXPECT_EQ(choice.differing, c.differing);
    const auto h = mp3::ParseFrameHeader(choice.frame.data());
    ASSERT_TRUE(h);
    ASSERT_EQ(choice.frame.size(), h->FrameBytes());
    // libmpg123 keeps every byte of it: what the first frame reaches back for is there.
    EXPECT_TRUE(std::equal(reservoir.end() - c.mainDataBegin, reservoir.end(), choice.frame.end() - c.mainDataBegin));
    const mp3::FfmpegFrameReading built = mp3::ReadAsFfmpeg(*h, choice.frame.data(), choice.frame.size(), {});
    EXPECT_EQ(built.fate, FrameFate::Decoded);
    if (c.leave) {
        EXPECT_EQ(built.after.held, *c.leave);
    }
    if (c.differing == 0 && c.sourceBefore) {
        const auto inSource = mp3::ReadAsFfmpeg(kept.header, kept.bytes, kept.size, *c.sourceBefore);
        const auto inCut = mp3::ReadAsFfmpeg(kept.header, kept.bytes, kept.size, built.after);
        EXPECT_EQ(inCut.fate, inSource.fate);
        EXPECT_EQ(inCut.silencedGranules, inSource.silencedGranules);
        EXPECT_EQ(inCut.after, inSource.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ReservoirFrameChoice, ::testing::Values(
    StartCase{"PlainFrameWhereTheReadingsAgree", FfmpegReservoir{300, 300}, 100, {{kLong, kLong}, {kLong, kLong}},
              std::nullopt, 0},
    // ffmpeg held 200 bytes where the frame reaches back 300: granule 0 is
    // silence in the source, and so in the cut.
    StartCase{"ShortReservoirOfTheSourceRepeated", FfmpegReservoir{200, 200}, 300,
              {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}}, std::size_t{200}, 0},
    StartCase{"WholeFrameSilencedInTheSource", FfmpegReservoir{50, 50}, 480,
              {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}}, std::size_t{50}, 0},
    // Side information of a rejected frame read as main data: no built frame holds it.
    StartCase{"BytesThatAreNotMainDataCannotBeRepeated", FfmpegReservoir{413, 381}, 400,
              {{{1000, 0, false, 0}, {1000, 0, false, 0}}, {{1000, 0, false, 0}, {1000, 0, false, 0}}}, std::nullopt,
              1},
    StartCase{"UnknownSourceReservoir", std::nullopt, 300,
              {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}}, std::nullopt, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The source's reservoir before the cut is learnt from the frames before it.
struct PlanCase {
    const char* name;
    unsigned beforeBegin;  // main_data_begin of the frame before the cut's first
    Granule before;        // each of its four granule channels
    bool withPrevious;     // else the cut starts at the stream's first frame
    bool fromStreamStart;
    std::optional<std::size_t> leave;
};

class ReservoirFramePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReservoirFramePlan, LearnsWhatFfmpegHeldFromTheFramesBefore)
{
    const PlanCase& c = GetParam();
    const std::vector<unsigned char> previous = MakeFrame(kStereo, c.beforeBegin, {{c.before, c.before}, {c.before, c.before}});
    // It reaches back 300 bytes for granule 0's 1000 bits.
    const std::vector<unsigned char> first =
        MakeFrame(kStereo, 300, {{{500, 100, false, 0}, {500, 100, false, 0}}, {kLong, kLong}});
    std::vector<mp3::FrameBytes> frames;
    if (c.withPrevious)
        frames.push_back({*mp3::ParseFrameHeader(previous.data()), previous.data(), previous.size()});
    frames.push_back({*mp3::ParseFrameHeader(first.data()), first.data(), first.size()});
    const std::vector<unsigned char> reservoir(600, 0x55);
    const mp3::ReservoirChoice choice = mp3::PlanReservoirFrame(frames, frames.size() - 1, c.fromStreamStart, reservoir);
    EXPECT_EQ(choice.shape.leave, c.leave);
    EXPECT_EQ(choice.differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Starts, ReservoirFramePlan, ::testing::Values(
    // Its main data (4 × 300 bits = 150 bytes) ends in its own 381 bytes, 231 left: ffmpeg holds those alone.
    PlanCase{"FrameBeforeLeavesItsOwnBytes", 0, {300, 0, false, 0}, true, false, std::size_t{231}},
    // Its main data ends before its own bytes: what ffmpeg held then depends on the frames before.
    PlanCase{"NotKnownFromMidStream", 200, {25, 0, false, 0}, true, false, std::nullopt},
    // The stream's first frame reaching back: ffmpeg holds nothing and silences both granules.
    PlanCase{"StreamStart", 0, {}, false, true, std::size_t{0}}),
    [](const auto& row) { return std::string(row.param.name); });

struct WarningCase {
    const char* name;
    mp3::DamageReport report;
    std::vector<std::string> says;
};

class DamageWarningText : public ::testing::TestWithParam<WarningCase> {};

TEST_P(DamageWarningText, OneLineWithTheCountsAndBothDecoders)
{
    const WarningCase& c = GetParam();
    const std::string line = mp3::DamageWarning(c.report, 44100);
    if (c.says.empty()) {
        EXPECT_EQ(line, "");
        return;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (const std::string& part : c.says)
        EXPECT_NE(line.find(part), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Lines, DamageWarningText, ::testing::Values(
    WarningCase{"None", {}, {}},
    WarningCase{"Dropped", {2, DropCause::BigValues, 2304, 0, 0},
                {"2 damaged frames", "big_values past 288", "ffmpeg drops them", "plays 0.052 s short", "libmpg123"}},
    WarningCase{"DroppedBeforeTheStart", {1, DropCause::BigValues, 1152, 1152, 0}, {"starts 0.026 s late and plays"}},
    WarningCase{"StartDiffers", {0, DropCause::None, 0, 0, 1}, {"1 damaged frame ", "libmpg123 plays it"}},
    WarningCase{"Both", {1, DropCause::BlockType, 1152, 0, 1}, {"2 damaged frames", "drops 1 of them", "block type 0"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
