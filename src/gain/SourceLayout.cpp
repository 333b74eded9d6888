/*
 * Works out where the parts of an MP3 file lie, from a few reads at fixed places. It finds the
 * leading ID3v2 tag, a trailing ID3v1 block and an APEv2 tag before it, the first MPEG frame after
 * the leading tag, and an Info frame when that first frame is one. ReadLayout fills a SourceLayout
 * from these and refuses anything that is not a regular file, not layer III, or free-format. The
 * small helpers work on bytes already in memory.
 */
#include "gain/SourceLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "platform/FileIo.h"
#include "tags/Id3v2Header.h"

namespace gain {

namespace {

constexpr std::uint64_t kApeFooterBytes = 32;
constexpr std::uint64_t kId3v1Bytes = 128;
// How far past the leading tag the first frame is looked for (some files
// hold zeros or junk there, which the decoders search past).
constexpr std::uint64_t kFirstFrameSearch = 64 * 1024;

std::uint32_t LittleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The first frame at or after `from` whose next frame follows where its
// size says; nullopt when none is near.
std::optional<std::uint64_t> FindFirstFrame(int fd, std::uint64_t from, std::uint64_t fileSize)
{
    // The extra 4096 bytes let a candidate near the end of the search have the header after it
    // checked. The window never runs past `fileSize`, which ReadLayout passes as the audio's end.
    std::vector<unsigned char> window(std::size_t(std::min<std::uint64_t>(kFirstFrameSearch + 4096, fileSize - from)));
    if (window.size() < 4 || !platform::ReadFully(fd, window.data(), window.size(), from))
        return std::nullopt;
    for (std::size_t at = 0; at + 4 <= window.size() && at < kFirstFrameSearch; ++at) {
        const auto h = mp3::ParseFrameHeader(window.data() + at);
        if (!h)
            continue;
        // At the very start one header is enough. Later ones must be confirmed by a following
        // header of the same stream, so stray sync bytes in junk are passed over.
        if (at == 0)
            return from;  // the frame where the audio should start, of any kind
        const std::size_t size = h->FrameBytes();
        // A size of zero (free format) cannot locate a next header.
        if (size == 0 || at + size + 4 > window.size())
            continue;
        const auto next = mp3::ParseFrameHeader(window.data() + at + size);
        if (next && next->SameStream(*h))
            return from + at;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t Id3v2Size(const unsigned char* p, std::size_t available)
{
    const auto header = tags::ParseId3v2Header(p, available);
    // No ID3v2 header gives 0, so the audio is looked for from the file's start.
    return header ? header->TotalBytes() : 0;
}

std::optional<mp3::FrameHeader> RewritableHeader(const unsigned char* p)
{
    const auto h = mp3::ParseFrameHeader(p);
    if (!h || h->layer != 3 || h->bitrateIndex == 0)
        return std::nullopt;
    return h;
}

bool StartsTag(const unsigned char* p, std::size_t available)
{
    return std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "ID3", 3) == 0 ||
           (available >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) ||
           (available >= 6 && std::memcmp(p, "LYRICS", 6) == 0);
}

std::optional<SourceLayout> ReadLayout(int fd, const std::string& path, std::string& error)
{
    SourceLayout l;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    l.fileSize = std::uint64_t(st.st_size);
    auto notMp3 = [&]() -> std::optional<SourceLayout> {
        error = path + " is not an MP3 file (no MPEG audio frame where the audio should start)";
        return std::nullopt;
    };

    unsigned char head[10];
    if (l.fileSize >= 10 && platform::ReadFully(fd, head, sizeof head, 0))
        l.tagEnd = Id3v2Size(head, sizeof head);
    // There must be room for at least one 4-byte frame header after the leading tag.
    if (l.tagEnd + 4 > l.fileSize)
        return notMp3();

    // The trailing tags, from the end: ID3v1, then an APEv2 tag before it.
    l.audioEnd = l.fileSize;
    unsigned char tail[kApeFooterBytes];
    // The ID3v1 block is taken only when it still leaves a frame header's room after the leading
    // tag.
    if (l.fileSize >= l.tagEnd + kId3v1Bytes + 4 && platform::ReadFully(fd, tail, 3, l.fileSize - kId3v1Bytes) &&
        std::memcmp(tail, "TAG", 3) == 0) {
        l.id3v1 = true;
        l.audioEnd -= kId3v1Bytes;
    }
    if (l.audioEnd >= l.tagEnd + kApeFooterBytes && platform::ReadFully(fd, tail, sizeof tail, l.audioEnd - kApeFooterBytes) &&
        std::memcmp(tail, "APETAGEX", 8) == 0) {
        // The size counts the items and the footer; a header, when flagged, comes on top.
        const std::uint64_t counted = LittleEndian32(tail + 12);
        // The footer's size field is little-endian at byte 12, and bit 0x80 of byte 23 (the top
        // bit of the flags) marks a header. A tag of 1000 counted bytes with a header spans 1032.
        const std::uint64_t size = counted + ((tail[23] & 0x80) ? kApeFooterBytes : 0);
        // A size below the footer's own, or one reaching into the leading tag, is ignored, and the
        // APE tag is then left as audio.
        if (counted >= kApeFooterBytes && size + l.tagEnd <= l.audioEnd) {
            l.apeSize = size;
            l.apeStart = l.audioEnd - size;
            l.audioEnd = l.apeStart;
        }
    }

    const auto start = FindFirstFrame(fd, l.tagEnd, l.audioEnd);
    if (!start)
        return notMp3();
    l.audioStart = *start;
    std::vector<unsigned char> frame(4);
    if (!platform::ReadFully(fd, frame.data(), 4, l.audioStart))
        return notMp3();
    const auto first = mp3::ParseFrameHeader(frame.data());
    if (!first)
        return notMp3();
    if (first->layer != 3) {
        error = path + " is MPEG layer " + std::to_string(first->layer) +
                " audio; only layer III (MP3) can change its gain without re-encoding";
        return std::nullopt;
    }
    if (first->bitrateIndex == 0) {
        error = path + " is a free-format stream; its gain cannot be changed without re-encoding";
        return std::nullopt;
    }
    l.first = *first;
    l.framesStart = l.audioStart;
    const std::size_t size = first->FrameBytes();
    frame.resize(size);
    // The frame is read whole only when it fits before the audio's end; otherwise no Info frame is
    // recorded and the frames start at the first one.
    if (l.audioStart + size <= l.audioEnd && platform::ReadFully(fd, frame.data(), size, l.audioStart)) {
        l.info = mp3::ParseInfoFrame(*first, frame.data(), size);
        if (l.info) {
            l.infoSize = size;
            l.framesStart += size;
        }
    }
    return l;
}

}  // namespace gain
