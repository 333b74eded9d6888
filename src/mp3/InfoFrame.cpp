#include "mp3/InfoFrame.h"

#include <cstring>

#include "mp3/LameCrc.h"
#include "mp3/SideInfo.h"
#include "platform/BigEndian.h"

namespace mp3 {

namespace {

constexpr std::size_t kXingFieldsBytes = 4 + 4 + 4 + 4 + 100 + 4;
constexpr std::size_t kLameBytes = 36;

}  // namespace

bool GaplessVersionString(const unsigned char* v)
{
    return std::memcmp(v, "LAME", 4) == 0 || std::memcmp(v, "Lavf", 4) == 0 || std::memcmp(v, "Lavc", 4) == 0;
}

std::optional<InfoTag> ParseInfoFrame(const FrameHeader& h, const unsigned char* frame, std::size_t size)
{
    // LAME puts the tag right after the side information even when the
    // frame's header announces a CRC (with -p), and the decoders look there.
    InfoTag tag;
    std::size_t at = 0;
    for (std::size_t candidate : {4 + h.SideInfoBytes(), h.MainDataOffset()}) {
        if (size < candidate + 8)
            return std::nullopt;
        if (std::memcmp(frame + candidate, "Xing", 4) == 0 || std::memcmp(frame + candidate, "Info", 4) == 0) {
            at = candidate;
            break;
        }
    }
    if (at == 0)
        return std::nullopt;
    tag.vbr = std::memcmp(frame + at, "Xing", 4) == 0;
    const std::uint32_t flags = platform::GetBigEndian32(frame + at + 4);
    at += 8;
    auto field = [&](std::uint32_t bit, std::size_t n) -> const unsigned char* {
        if (!(flags & bit) || at + n > size)
            return nullptr;
        const unsigned char* p = frame + at;
        at += n;
        return p;
    };
    if (const auto* p = field(1, 4))
        tag.frames = platform::GetBigEndian32(p);
    if (const auto* p = field(2, 4))
        tag.bytes = platform::GetBigEndian32(p);
    if (const auto* p = field(4, 100)) {
        tag.toc.emplace();
        std::memcpy(tag.toc->data(), p, 100);
    }
    if (const auto* p = field(8, 4))
        tag.quality = platform::GetBigEndian32(p);
    if (at + kLameBytes <= size) {
        const unsigned char* l = frame + at;
        // A LAME tag starts with a printable version string.
        bool printable = true;
        for (int i = 0; i < 4; ++i)
            printable = printable && l[i] >= 0x20 && l[i] < 0x7F;
        if (printable) {
            tag.hasLame = true;
            tag.lameOffset = at;
            std::memcpy(tag.lame.data(), l, kLameBytes);
            const std::uint32_t dp = std::uint32_t(l[21]) << 16 | std::uint32_t(l[22]) << 8 | l[23];
            tag.encoderDelay = dp >> 12;
            tag.padding = dp & 0xFFF;
            tag.musicLength = platform::GetBigEndian32(l + 28);
            tag.musicCrc = static_cast<std::uint16_t>(l[32] << 8 | l[33]);
            tag.lameCrc = static_cast<std::uint16_t>(l[34] << 8 | l[35]);
            tag.lameCrcComputed = LameCrc16(frame, at + 34);
        }
    }
    return tag;
}

std::vector<unsigned char> BuildInfoFrame(const FrameHeader& audio, const InfoFrameFields& f)
{
    FrameHeader h = audio;
    h.crc = false;
    const std::size_t need = h.MainDataOffset() + kXingFieldsBytes + kLameBytes;
    int index = audio.bitrateIndex > 0 ? audio.bitrateIndex : 1;
    while (index < 14 && h.FrameBytesAt(index, false) < need)
        ++index;
    std::vector<unsigned char> frame(h.FrameBytesAt(index, false), 0);
    // Mode extension bits mean nothing in a frame without audio.
    platform::PutBigEndian32(frame.data(), h.With(index, false, false) & ~(3u << 4));

    unsigned char* p = frame.data() + h.MainDataOffset();
    std::memcpy(p, f.vbr ? "Xing" : "Info", 4);
    platform::PutBigEndian32(p + 4, 0xF);
    platform::PutBigEndian32(p + 8, f.frames);
    platform::PutBigEndian32(p + 12, f.bytes);
    std::memcpy(p + 16, f.toc.data(), 100);
    platform::PutBigEndian32(p + 116, 0);
    unsigned char* l = p + kXingFieldsBytes;
    if (f.sourceLame) {
        std::memcpy(l, f.sourceLame->data(), kLameBytes);
        // Peak and replay gains describe the whole song, not the cut.
        std::memset(l + 11, 0, 8);
        // mp3gain's change, when any, no longer matches anything measured.
        l[25] = 0;
    }
    // ffmpeg honours delay and padding only after these version strings. A
    // source's own string names the encoder of the audio, which the cut keeps;
    // a source without one gets the string of the decoder library family that
    // both decoders accept.
    if (!f.sourceLame || !GaplessVersionString(l))
        std::memcpy(l, "Lavc\0\0\0\0\0", 9);
    const std::uint32_t dp = (f.encoderDelay & 0xFFF) << 12 | (f.padding & 0xFFF);
    l[21] = static_cast<unsigned char>(dp >> 16);
    l[22] = static_cast<unsigned char>(dp >> 8);
    l[23] = static_cast<unsigned char>(dp);
    platform::PutBigEndian32(l + 28, f.bytes);
    l[32] = static_cast<unsigned char>(f.musicCrc >> 8);
    l[33] = static_cast<unsigned char>(f.musicCrc);
    const std::uint16_t crc = LameCrc16(frame.data(), std::size_t(l + 34 - frame.data()));
    l[34] = static_cast<unsigned char>(crc >> 8);
    l[35] = static_cast<unsigned char>(crc);
    return frame;
}

}  // namespace mp3
