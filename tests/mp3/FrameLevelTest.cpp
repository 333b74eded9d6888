/*
 * Checks the MPEG audio frame layer in three ways: against fixed header bytes, against real files
 * made by the lame encoder, and against frames it writes itself. The header rows pin down what
 * ParseFrameHeader derives: rate, channels, samples, frame size and where main data starts.
 * LameFiles encodes three files once per suite and Frames cuts them into frames, which the CRC,
 * global-gain and Info-tag tests then read. InfoFrameWritten builds an Info frame from known
 * fields and parses it back. The LameCrc tests hold the fast CRC-16 to a bit-at-a-time definition
 * and to its combine rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mp3/FrameHeader.h"
#include "mp3/InfoFrame.h"
#include "mp3/LameCrc.h"
#include "mp3/SideInfo.h"
#include "TestSupport.h"

namespace {

using mp3::MpegVersion;

// One decoded header per row. frameBytes and mainDataOffset are compared only for layer 3, so the
// LayerII row holds zeros that are never checked.
struct HeaderCase {
    const char* name;
    unsigned char bytes[4];
    MpegVersion version;
    int layer;
    bool crc;
    int rate;
    int channels;
    int samples;
    // Frame length including padding. For example, MPEG-1 at 128 kbps and 44100 Hz gives
    // 144*128000/44100 = 417.96, truncated to 417, and 418 with the padding bit. Free format has
    // no bitrate in the header, so it gives 0.
    std::size_t frameBytes;
    // Header plus side information, plus 2 when a CRC follows the header: 4+32=36 for MPEG-1
    // stereo, 38 with CRC, 4+17=21 for MPEG-1 mono or MPEG-2 stereo, and 4+9=13 for MPEG-2 mono.
    std::size_t mainDataOffset;
};

class FrameHeaderBytes : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaderBytes, Decode)
{
    const HeaderCase& c = GetParam();
    const auto h = mp3::ParseFrameHeader(c.bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->layer, c.layer);
    EXPECT_EQ(h->crc, c.crc);
    EXPECT_EQ(h->SampleRate(), c.rate);
    EXPECT_EQ(h->Channels(), c.channels);
    EXPECT_EQ(h->SamplesPerFrame(), c.samples);
    if (c.layer == 3) {
        EXPECT_EQ(h->FrameBytes(), c.frameBytes);
        EXPECT_EQ(h->MainDataOffset(), c.mainDataOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameHeaderBytes, ::testing::Values(
    HeaderCase{"Mpeg1_128k_44k_stereo", {0xFF, 0xFB, 0x90, 0x64}, MpegVersion::Mpeg1, 3, false, 44100, 2, 1152, 417, 36},
    HeaderCase{"Mpeg1_padded_crc", {0xFF, 0xFA, 0x92, 0x64}, MpegVersion::Mpeg1, 3, true, 44100, 2, 1152, 418, 38},
    HeaderCase{"Mpeg1_32k_48k_mono", {0xFF, 0xFB, 0x14, 0xC4}, MpegVersion::Mpeg1, 3, false, 48000, 1, 1152, 96, 21},
    HeaderCase{"Mpeg2_64k_24k_joint", {0xFF, 0xF3, 0x84, 0x44}, MpegVersion::Mpeg2, 3, false, 24000, 2, 576, 192, 21},
    HeaderCase{"Mpeg2_22k_mono", {0xFF, 0xF3, 0x50, 0xC4}, MpegVersion::Mpeg2, 3, false, 22050, 1, 576, 130, 13},
    HeaderCase{"Mpeg25_8k_8kbps_mono", {0xFF, 0xE3, 0x18, 0xC4}, MpegVersion::Mpeg25, 3, false, 8000, 1, 576, 72, 13},
    HeaderCase{"FreeFormat", {0xFF, 0xFB, 0x00, 0x64}, MpegVersion::Mpeg1, 3, false, 44100, 2, 1152, 0, 36},
    HeaderCase{"LayerII", {0xFF, 0xFD, 0x90, 0x64}, MpegVersion::Mpeg1, 2, false, 44100, 2, 1152, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameHeaderBytes, RefusesWhatCannotBeAFrame)
{
    // Each row breaks one field of a valid header, except the last, which is the start of an ID3
    // tag; every row must be refused.
    const unsigned char cases[][4] = {
        {0xFF, 0xEB, 0x90, 0x64},  // version bits 01: reserved
        {0xFF, 0xF9, 0x90, 0x64},  // layer bits 00: reserved
        {0xFF, 0xFB, 0xF0, 0x64},  // bit-rate index 15
        {0xFF, 0xFB, 0x9C, 0x64},  // sample-rate index 3
        {0xFE, 0xFB, 0x90, 0x64},  // broken sync
        {'I', 'D', '3', 0x04},
    };
    // The message prints the first three bytes in hex so the failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_FALSE(mp3::ParseFrameHeader(c)) << std::hex << int(c[0]) << ' ' << int(c[1]) << ' ' << int(c[2]);
}

// The frames of a LAME file, header by header (no ID3 tag: lame writes none here).
std::vector<std::vector<unsigned char>> Frames(const std::vector<unsigned char>& file)
{
    std::vector<std::vector<unsigned char>> frames;
    std::size_t at = 0;
    while (at + 4 <= file.size()) {
        const auto h = mp3::ParseFrameHeader(&file[at]);
        // Walking stops at the first spot that is not a whole frame. That is a missing header, a
        // free-format header (size 0, so the next frame can't be found) or a frame running past
        // the end. Any trailing bytes are dropped.
        if (!h || h->FrameBytes() == 0 || at + h->FrameBytes() > file.size())
            break;
        frames.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + h->FrameBytes()));
        at += h->FrameBytes();
    }
    return frames;
}

class LameFiles : public ::testing::Test {
protected:
    // Encodes the files once for the whole suite. Tests share the byte vectors read-only, and the
    // gain test edits a copy.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ToneParams stereo;
        stereo.durationMs = 1500;
        stereo.hz2 = 3000;
        stereo.changeAtMs = 700;
        // -p asks lame for CRC-protected frames, which FrameCrcMatchesTheEncoders requires of
        // every audio frame.
        s_crc = ReadBytes(MakeToneMp3(*s_dir / "crc.mp3", stereo, {"-b", "128", "-p"}));
        ToneParams mono = stereo;
        mono.sampleRate = 8000;
        mono.channels = 1;
        // 8000 Hz exists only in MPEG-2.5, so this file covers the low-rate header and side-info
        // layout.
        s_low = ReadBytes(MakeToneMp3(*s_dir / "low.mp3", mono, {"-m", "m", "-b", "8"}));
        s_vbr = ReadBytes(MakeToneMp3(*s_dir / "vbr.mp3", stereo, {"-V0"}));
    }
    // s_dir is held through a raw pointer created in setup and freed here.
    static void TearDownTestSuite() { delete s_dir; }
    static inline TempDir* s_dir = nullptr;
    static inline std::vector<unsigned char> s_crc, s_low, s_vbr;
};

TEST_F(LameFiles, FrameCrcMatchesTheEncoders)
{
    const auto frames = Frames(s_crc);
    ASSERT_GT(frames.size(), 20u);
    // Frame 0 is LAME's Info frame, whose CRC field it leaves as it is.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto h = *mp3::ParseFrameHeader(frames[i].data());
        ASSERT_TRUE(h.crc);
        // The 16-bit CRC is stored big-endian in bytes 4 and 5, right after the header.
        const std::uint16_t stored = static_cast<std::uint16_t>(frames[i][4] << 8 | frames[i][5]);
        ASSERT_EQ(mp3::FrameCrc(h, frames[i].data()), stored) << "frame " << i;
    }
}

TEST_F(LameFiles, GlobalGainLiesWhereTheSideInfoSaysAndChangesNothingElse)
{
    for (const auto* file : {&s_crc, &s_low, &s_vbr}) {
        const auto frames = Frames(*file);
        ASSERT_GT(frames.size(), 10u);
        // A copy is edited so that frames[8] stays the unchanged reference for the bit comparisons
        // below.
        std::vector<unsigned char> frame = frames[8];
        const auto h = *mp3::ParseFrameHeader(frame.data());
        const mp3::SideInfo before = mp3::ParseSideInfo(h, frame.data());
        // The granules of real audio use main data and sit at plausible gains.
        EXPECT_GT(before.MainDataBits(), 0u);
        for (int g = 0; g < before.granules; ++g) {
            for (int c = 0; c < before.channels; ++c) {
                const mp3::GranuleChannel& gc = before.gr[g][c];
                // Each 8-bit global_gain field must lie between the start of side information and
                // the start of main data.
                EXPECT_GE(gc.globalGainBit, h.SideInfoOffset() * 8);
                EXPECT_LT(gc.globalGainBit + 8, h.MainDataOffset() * 8);
                // Lowers every granule's gain by 7 in place, and the cast keeps the value to 8
                // bits.
                mp3::SetGlobalGain(frame.data(), gc, static_cast<std::uint8_t>(gc.globalGain - 7));
            }
        }
        // Rewrites the CRC after the edit, because a protected frame's stored CRC covers the side
        // information just changed.
        mp3::UpdateFrameCrc(h, frame.data());
        const mp3::SideInfo after = mp3::ParseSideInfo(h, frame.data());
        EXPECT_EQ(after.mainDataBegin, before.mainDataBegin);
        std::size_t changedBits = 0;
        for (std::size_t i = 0; i < frame.size(); ++i)
            changedBits += std::size_t(__builtin_popcount(frame[i] ^ frames[8][i]));
        for (int g = 0; g < before.granules; ++g) {
            for (int c = 0; c < before.channels; ++c) {
                EXPECT_EQ(after.gr[g][c].globalGain, before.gr[g][c].globalGain - 7);
                EXPECT_EQ(after.gr[g][c].part2_3_length, before.gr[g][c].part2_3_length);
                EXPECT_EQ(after.gr[g][c].bigValues, before.gr[g][c].bigValues);
                EXPECT_EQ(after.gr[g][c].blockType, before.gr[g][c].blockType);
            }
        }
        // Only gain bits (and the CRC of a protected frame) moved.
        std::size_t outsideGains = 0;
        for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
            // Bits are numbered from the most significant bit of byte 0, the same way the gain bit
            // positions are.
            const bool differs = ((frame[bit / 8] ^ frames[8][bit / 8]) >> (7 - bit % 8)) & 1;
            // Bits 32 to 47 are the CRC field after the 4-byte header, and they may change only in
            // a protected frame.
            bool inGain = h.crc && bit >= 32 && bit < 48;
            for (int g = 0; g < before.granules; ++g)
                for (int c = 0; c < before.channels; ++c)
                    inGain = inGain || (bit >= before.gr[g][c].globalGainBit && bit < before.gr[g][c].globalGainBit + 8);
            // The bool adds as 0 or 1.
            outsideGains += differs && !inGain;
        }
        EXPECT_GT(changedBits, 0u);
        EXPECT_EQ(outsideGains, 0u);
    }
}

TEST_F(LameFiles, ReadsLamesTagAndItsCrc)
{
    // Frame 0 of s_vbr is the Info frame, and frames 1 onward are audio.
    const auto frames = Frames(s_vbr);
    const auto h = *mp3::ParseFrameHeader(frames[0].data());
    const auto tag = mp3::ParseInfoFrame(h, frames[0].data(), frames[0].size());
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->vbr);
    ASSERT_TRUE(tag->frames);
    // The tag's frame count leaves out the Info frame itself.
    EXPECT_EQ(*tag->frames, frames.size() - 1);
    ASSERT_TRUE(tag->hasLame);
    EXPECT_TRUE(mp3::GaplessVersionString(tag->lame.data()));
    EXPECT_EQ(tag->encoderDelay, 576u);
    // 1.5 s at 44.1 kHz in whole frames of 1152, less the delay.
    EXPECT_EQ((frames.size() - 1) * 1152 - tag->encoderDelay - tag->padding, 66150u);
    EXPECT_EQ(tag->lameCrc, tag->lameCrcComputed);
    std::vector<unsigned char> music;
    for (std::size_t i = 1; i < frames.size(); ++i)
        music.insert(music.end(), frames[i].begin(), frames[i].end());
    // The music CRC covers every byte after the Info frame.
    EXPECT_EQ(tag->musicCrc, mp3::LameCrc16(music.data(), music.size()));
    // musicLength is the whole file's size, with the Info frame included.
    EXPECT_EQ(tag->musicLength, s_vbr.size());
}

struct InfoCase {
    const char* name;
    unsigned char audioHeader[4];
    bool withSourceLame;
};

class InfoFrameWritten : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoFrameWritten, ParsesBackWithEveryField)
{
    const auto audio = *mp3::ParseFrameHeader(GetParam().audioHeader);
    // A 36-byte LAME block given as the source's. Its version text and byte 9 should carry over,
    // and its byte 11 must come back 0.
    std::array<unsigned char, 36> sourceLame{};
    std::memcpy(sourceLame.data(), "LAME3.100", 9);
    sourceLame[11] = 0x7F;  // a peak, which a cut no longer has
    sourceLame[9] = 0x24;
    mp3::InfoFrameFields f;
    f.vbr = true;
    f.frames = 123456;
    f.bytes = 98765432;
    // toc[i] = 2i, so entry 99 must read back as 198.
    for (std::size_t i = 0; i < 100; ++i)
        f.toc[i] = static_cast<unsigned char>(i * 2);
    // The delay and padding sit within the 4095 limit that FramePlanTest also asserts, and 4095 is
    // the top of that range.
    f.encoderDelay = 4095;
    f.padding = 1234;
    f.musicCrc = 0xBEEF;
    if (GetParam().withSourceLame)
        f.sourceLame = &sourceLame;
    // BuildInfoFrame returns the whole frame, with a header derived from the audio stream's
    // header.
    const auto frame = mp3::BuildInfoFrame(audio, f);

    const auto h = mp3::ParseFrameHeader(frame.data());
    ASSERT_TRUE(h);
    // Even for CRC-protected audio the written Info frame is unprotected, yet SameStream must
    // still accept it.
    EXPECT_FALSE(h->crc);
    EXPECT_TRUE(h->SameStream(audio));
    EXPECT_EQ(h->FrameBytes(), frame.size());
    // The bitrate may be raised, as in the Bumped rows, so the tag fits in one frame, but it is
    // never lowered.
    EXPECT_GE(h->bitrateIndex, audio.bitrateIndex);
    const auto tag = mp3::ParseInfoFrame(*h, frame.data(), frame.size());
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->vbr);
    EXPECT_EQ(tag->frames, 123456u);
    EXPECT_EQ(tag->bytes, 98765432u);
    ASSERT_TRUE(tag->toc);
    EXPECT_EQ((*tag->toc)[99], 198);
    ASSERT_TRUE(tag->hasLame);
    EXPECT_EQ(tag->encoderDelay, 4095u);
    EXPECT_EQ(tag->padding, 1234u);
    EXPECT_EQ(tag->musicCrc, 0xBEEF);
    // musicLength reads back the value given as f.bytes.
    EXPECT_EQ(tag->musicLength, 98765432u);
    EXPECT_EQ(tag->lameCrc, tag->lameCrcComputed);
    EXPECT_TRUE(mp3::GaplessVersionString(tag->lame.data()));
    // The peak byte is cleared whether or not a source LAME block is given.
    EXPECT_EQ(tag->lame[11], 0);
    if (GetParam().withSourceLame) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag->lame.data()), 9), "LAME3.100");
        EXPECT_EQ(tag->lame[9], 0x24);
    }
    // The side information is silent: no main data, nothing borrowed.
    const mp3::SideInfo side = mp3::ParseSideInfo(*h, frame.data());
    // The Info frame's side information borrows nothing from earlier frames and holds no main
    // data.
    EXPECT_EQ(side.mainDataBegin, 0);
    EXPECT_EQ(side.MainDataBits(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, InfoFrameWritten, ::testing::Values(
    InfoCase{"Mpeg1Stereo128k", {0xFF, 0xFB, 0x90, 0x64}, true},
    InfoCase{"Mpeg1Stereo32kBumped", {0xFF, 0xFB, 0x10, 0x64}, false},
    InfoCase{"Mpeg1FreeFormat", {0xFF, 0xFB, 0x00, 0x64}, true},
    InfoCase{"Mpeg2Mono22k", {0xFF, 0xF3, 0x50, 0xC4}, false},
    InfoCase{"Mpeg25Mono8kBumped", {0xFF, 0xE3, 0x18, 0xC4}, true},
    InfoCase{"CrcProtectedAudio", {0xFF, 0xFA, 0x90, 0x64}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LameCrc, CombinesAsOneRun)
{
    std::mt19937 random(5);
    std::vector<unsigned char> bytes(5000);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    const std::uint16_t whole = mp3::LameCrc16(bytes.data(), bytes.size());
    for (std::size_t split : {0u, 1u, 2u, 3u, 7u, 8u, 100u, 4096u, 4999u, 5000u}) {
        const std::uint16_t a = mp3::LameCrc16(bytes.data(), split);
        const std::uint16_t b = mp3::LameCrc16(bytes.data() + split, bytes.size() - split);
        // CombineLameCrc16 takes the CRC of the first run, the CRC of the second run and the
        // second run's length, and yields the CRC of both in order. Splits of 0 and 5000 leave one
        // side empty.
        EXPECT_EQ(mp3::CombineLameCrc16(a, b, bytes.size() - split), whole) << split;
    }
}

// The folded CRC against the CRC's definition, a bit at a time: every
// length around the folds' steps (16 and 64 bytes), unaligned starts, and a
// register carried in from the bytes before.
TEST(LameCrc, FoldedMatchesTheDefinition)
{
    // Reflected CRC-16 one bit at a time: each byte is xored into the low bits, then shifted right
    // 8 times, xoring 0xA001 whenever a 1 drops out.
    auto definition = [](const unsigned char* p, std::size_t n, std::uint16_t crc) {
        for (std::size_t i = 0; i < n; ++i) {
            crc = static_cast<std::uint16_t>(crc ^ p[i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        return crc;
    };
    std::mt19937 random(11);
    std::vector<unsigned char> bytes(4200);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    // Lengths just past 1024 and up to 4096 and 4190. With offset 7, the last of these reaches
    // byte 4197 of the 4200.
    for (std::size_t n : {1043u, 1044u, 1045u, 4095u, 4096u, 4190u})
        lengths.push_back(n);
    // Unaligned starts and three initial registers, among them 0 and all ones.
    for (const std::size_t offset : {0u, 1u, 7u})
        for (const std::uint16_t start : {std::uint16_t(0), std::uint16_t(0x1234), std::uint16_t(0xFFFF)})
            for (const std::size_t n : lengths) {
                const std::uint16_t want = definition(bytes.data() + offset, n, start);
                // Both the fast and the portable versions must match the definition. ASSERT stops
                // at the first mismatch instead of flooding the run.
                ASSERT_EQ(mp3::LameCrc16(bytes.data() + offset, n, start), want) << n << " at " << offset;
                ASSERT_EQ(mp3::LameCrc16Portable(bytes.data() + offset, n, start), want) << n << " at " << offset;
            }
    // All ones and all zeros, where a fold's constants would show first.
    for (const unsigned char fill : {static_cast<unsigned char>(0x00), static_cast<unsigned char>(0xFF)}) {
        const std::vector<unsigned char> flat(2048, fill);
        EXPECT_EQ(mp3::LameCrc16(flat.data(), flat.size(), 0x5A5A), definition(flat.data(), flat.size(), 0x5A5A));
    }
}

}  // namespace
