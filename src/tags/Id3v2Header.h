#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tags {

// The 10-byte header of an ID3v2 tag, the one place it is read:
//   "ID3", major version, revision (neither 0xFF), flags (0x80
//   unsynchronisation, 0x40 extended header, 0x10 footer), and the size of
//   what follows the header, without a footer: four bytes of seven bits each
//   (a byte with its high bit set is no ID3v2 header).
struct Id3v2Header {
    static constexpr std::size_t kBytes = 10;

    unsigned major = 0;
    unsigned revision = 0;
    unsigned flags = 0;
    std::uint32_t bodyBytes = 0;

    bool Unsynchronised() const { return flags & 0x80; }
    bool Extended() const { return flags & 0x40; }
    bool Footer() const { return flags & 0x10; }
    // The whole tag: header, body and footer.
    std::uint64_t TotalBytes() const { return kBytes + std::uint64_t(bodyBytes) + (Footer() ? kBytes : 0); }
};

// The header at `p` (`available` bytes readable there); nothing when the
// bytes are no ID3v2 header.
std::optional<Id3v2Header> ParseId3v2Header(const unsigned char* p, std::size_t available);

// A sync-safe 32-bit size (seven bits a byte), or the plain big-endian one
// when a byte has its high bit set, as TagLib reads frame sizes (some
// writers put plain sizes in ID3v2.4 frames).
std::uint32_t SyncSafeOrPlain32(const unsigned char* p);

}  // namespace tags
