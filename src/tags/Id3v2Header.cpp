/*
 * Reads the 10-byte ID3v2 header into version, flags and body size, and decodes 32-bit sizes that
 * may be sync-safe or plain big-endian.
 */
#include "tags/Id3v2Header.h"

#include <cstring>

#include "platform/BigEndian.h"

namespace tags {

std::optional<Id3v2Header> ParseId3v2Header(const unsigned char* p, std::size_t available)
{
    if (available < Id3v2Header::kBytes || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80))
        return std::nullopt;
    Id3v2Header header;
    header.major = p[3];
    header.revision = p[4];
    header.flags = p[5];
    // The check above lets only seven-bit size bytes through, so this always takes the sync-safe
    // path.
    header.bodyBytes = SyncSafeOrPlain32(p + 6);
    return header;
}

std::uint32_t SyncSafeOrPlain32(const unsigned char* p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return platform::GetBigEndian32(p);
    return std::uint32_t(p[0]) << 21 | std::uint32_t(p[1]) << 14 | std::uint32_t(p[2]) << 7 | p[3];
}

}  // namespace tags
