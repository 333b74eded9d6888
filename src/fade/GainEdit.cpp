/*
 * Reads and lowers 8-bit fields at any bit offset in a frame, and recomputes the frame's CRC-16.
 * Each field is edited through a 16-bit big-endian window over its byte and the next, so a field
 * that straddles a byte boundary is written back whole. After gains in a protected frame are
 * lowered, RewriteFrameCrc has to run last so the CRC covers the new side information.
 */
#include "GainEdit.h"

#include <algorithm>

namespace {

std::uint16_t CrcUpdate(std::uint16_t crc, unsigned char byte)
{
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int i = 0; i < 8; ++i)
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    return crc;
}

}  // namespace

std::uint8_t ReadGainField(std::span<const unsigned char> frame, std::size_t bitOffset)
{
    const std::size_t byte = bitOffset / 8;
    const unsigned shift = static_cast<unsigned>(bitOffset % 8);
    // 16 bits hold any byte-unaligned 8-bit field; the second byte is read
    // only when the field spills into it.
    unsigned word = static_cast<unsigned>(frame[byte]) << 8;
    if (shift != 0)
        word |= frame[byte + 1];
    // For example, offset 13 gives byte 1 and shift 5. The field then fills window bits 10…3, so
    // the window is shifted right by 3.
    return static_cast<std::uint8_t>((word >> (8 - shift)) & 0xFF);
}

std::uint8_t LowerGainField(std::span<unsigned char> frame, std::size_t bitOffset, int steps)
{
    const int old = ReadGainField(frame, bitOffset);
    // Negative steps count as 0, so the value never rises. For example, 5 lowered by 8 gives 0.
    const auto value = static_cast<unsigned>(std::max(0, old - std::max(0, steps)));
    const std::size_t byte = bitOffset / 8;
    const unsigned shift = static_cast<unsigned>(bitOffset % 8);
    // The field in a 16-bit window over its byte and the next.
    const unsigned mask = 0xFFu << (8 - shift);
    unsigned word = static_cast<unsigned>(frame[byte]) << 8;
    if (shift != 0)
        word |= frame[byte + 1];
    // Only the field's bits are replaced; the neighbouring bits in both bytes are written back
    // unchanged.
    word = (word & ~mask) | (value << (8 - shift));
    frame[byte] = static_cast<unsigned char>(word >> 8);
    if (shift != 0)
        frame[byte + 1] = static_cast<unsigned char>(word & 0xFF);
    return static_cast<std::uint8_t>(value);
}

std::uint16_t FrameCrc16(std::span<const unsigned char> frame, std::size_t sideInfoBytes)
{
    std::uint16_t crc = 0xFFFF;
    crc = CrcUpdate(crc, frame[2]);
    crc = CrcUpdate(crc, frame[3]);
    for (std::size_t i = 0; i < sideInfoBytes; ++i)
        crc = CrcUpdate(crc, frame[6 + i]);
    return crc;
}

void RewriteFrameCrc(std::span<unsigned char> frame, std::size_t sideInfoBytes)
{
    const std::uint16_t crc = FrameCrc16(frame, sideInfoBytes);
    frame[4] = static_cast<unsigned char>(crc >> 8);
    frame[5] = static_cast<unsigned char>(crc & 0xFF);
}
