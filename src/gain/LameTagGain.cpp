/*
 * Rewrites a 36-byte LAME tag for a stream whose gain moved by `steps`. AdjustLameTag scales the
 * stored peak, shifts both ReplayGain fields and adds to the signed step count. SetMusicCrc stores
 * the audio CRC. StoreLameTag then copies the tag into the Info frame and renews the tag CRC,
 * which covers the frame up to that field, so it has to come after the other two.
 */
#include "gain/LameTagGain.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "gain/GainSteps.h"
#include "mp3/LameCrc.h"

namespace gain {

namespace {

// Byte offsets in the 36-byte LAME tag.
constexpr std::size_t kPeak = 11;        // float, big-endian; 0 when not measured
constexpr std::size_t kRadioGain = 15;   // 16 bits each: name (3), originator (3),
constexpr std::size_t kAudiophileGain = 17;  // sign (1), tenths of a dB (9)
constexpr std::size_t kMp3Gain = 25;     // signed steps applied since encoding
constexpr std::size_t kMusicCrc = 32;
constexpr std::size_t kTagCrc = 34;

// Each field holds 3 bits of name, 3 bits of originator, a sign bit and 9 bits of tenths of a dB;
// a zero name marks it unset. If DbForSteps returned 4.5, a stored +3.0 dB (30) would become 30 -
// 45 = -15, stored as the sign bit plus magnitude 15.
void AdjustReplayGain(unsigned char* p, int steps)
{
    const unsigned field = unsigned(p[0]) << 8 | p[1];
    if ((field >> 13) == 0)
        return;  // no gain of this kind stored
    const int magnitude = int(field & 0x1FF);
    const int tenths = (field & 0x200) ? -magnitude : magnitude;
    int moved = tenths - int(std::lround(DbForSteps(steps) * 10));
    // Nine bits of magnitude hold at most 511 tenths.
    moved = moved < -511 ? -511 : moved > 511 ? 511 : moved;
    const unsigned out = (field & 0xFC00u) | (moved < 0 ? 0x200u : 0u) | unsigned(std::abs(moved));
    p[0] = static_cast<unsigned char>(out >> 8);
    p[1] = static_cast<unsigned char>(out);
}

}  // namespace

void AdjustLameTag(LameTag& tag, int steps)
{
    std::uint32_t bits = std::uint32_t(tag[kPeak]) << 24 | std::uint32_t(tag[kPeak + 1]) << 16 |
                         std::uint32_t(tag[kPeak + 2]) << 8 | tag[kPeak + 3];
    // Zero means no peak was measured, and it stays zero.
    if (bits != 0) {
        const float peak = std::bit_cast<float>(bits) * static_cast<float>(ScaleForSteps(steps));
        bits = std::bit_cast<std::uint32_t>(peak);
        for (int i = 0; i < 4; ++i)
            tag[kPeak + std::size_t(i)] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    }
    AdjustReplayGain(tag.data() + kRadioGain, steps);
    AdjustReplayGain(tag.data() + kAudiophileGain, steps);
    int applied = static_cast<signed char>(tag[kMp3Gain]) + steps;
    // Clamped to a signed byte's range so the stored count cannot wrap.
    applied = applied < -128 ? -128 : applied > 127 ? 127 : applied;
    tag[kMp3Gain] = static_cast<unsigned char>(static_cast<signed char>(applied));
}

void SetMusicCrc(LameTag& tag, std::uint16_t crc)
{
    tag[kMusicCrc] = static_cast<unsigned char>(crc >> 8);
    tag[kMusicCrc + 1] = static_cast<unsigned char>(crc);
}

void StoreLameTag(unsigned char* frame, std::size_t offset, const LameTag& tag)
{
    std::memcpy(frame + offset, tag.data(), tag.size());
    const std::uint16_t crc = mp3::LameCrc16(frame, offset + kTagCrc);
    frame[offset + kTagCrc] = static_cast<unsigned char>(crc >> 8);
    frame[offset + kTagCrc + 1] = static_cast<unsigned char>(crc);
}

}  // namespace gain
