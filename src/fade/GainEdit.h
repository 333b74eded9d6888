#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bit-level edits of one Layer III frame held in memory: the global_gain
// fields of its side information and the frame's CRC. Pure functions over the
// frame's bytes (no I/O, no allocation); the frame's layout (where the side
// information starts, how long it is, where each granule's global_gain sits)
// comes from the caller's parse.

// The 8-bit field at `bitOffset` (counted from the frame's first byte, most
// significant bit first). Precondition: bitOffset + 8 ≤ frame.size() × 8.
std::uint8_t ReadGainField(std::span<const unsigned char> frame, std::size_t bitOffset);

// Lowers the 8-bit global_gain at `bitOffset` by `steps` (1.505 dB each),
// stopping at 0, and returns the new value. Touches those 8 bits only.
std::uint8_t LowerGainField(std::span<unsigned char> frame, std::size_t bitOffset, int steps);

// The frame's CRC-16 as the header's protection bit asks for it: polynomial
// 0x8005, initial value 0xFFFF, not reflected, over the header's last 16 bits
// (bytes 2 and 3) and then the `sideInfoBytes` bytes of side information that
// follow the two CRC bytes (from byte 6). Precondition: frame.size() ≥
// 6 + sideInfoBytes.
std::uint16_t FrameCrc16(std::span<const unsigned char> frame, std::size_t sideInfoBytes);

// Writes FrameCrc16 into bytes 4–5 (big-endian). Call only for a frame whose
// protection bit is 0 (a CRC follows the header).
void RewriteFrameCrc(std::span<unsigned char> frame, std::size_t sideInfoBytes);
