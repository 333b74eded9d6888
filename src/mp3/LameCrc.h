#pragma once

#include <cstddef>
#include <cstdint>

namespace mp3 {

// The CRC-16 of the LAME tag (polynomial 0x8005 reflected, initial 0): the
// music CRC over the audio frames and the tag's own CRC over the Info frame
// before it.

// Folded sixteen bytes at a time with carry-less multiplication where the
// processor has it, else from tables; continues from `crc`.
std::uint16_t LameCrc16(const unsigned char* bytes, std::size_t count, std::uint16_t crc = 0);
// The same from tables alone: the reference the fast form is tested against.
std::uint16_t LameCrc16Portable(const unsigned char* bytes, std::size_t count, std::uint16_t crc = 0);
// LameCrc16 of A followed by B, from the CRCs of A and B and B's length.
std::uint16_t CombineLameCrc16(std::uint16_t crcA, std::uint16_t crcB, std::uint64_t lengthB);

}  // namespace mp3
