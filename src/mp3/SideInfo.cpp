/*
 * Reads and rewrites bit fields of a layer III frame's side information and computes the frame
 * CRC. ParseSideInfo walks the fields in stream order and records where each global_gain lies, so
 * that SetGlobalGain can overwrite it in place later. SetGlobalGain and SetMainDataBegin change
 * those bits only, so a frame with a CRC needs UpdateFrameCrc after them.
 */
#include "mp3/SideInfo.h"

namespace mp3 {

namespace {

// Reads most significant bit first from a bit offset counted from the frame's first byte, with no
// bounds check: the caller's buffer must cover every field read.
class BitReader {
public:
    BitReader(const unsigned char* p, std::uint32_t bit) : m_p(p), m_bit(bit) {}
    std::uint32_t Read(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_bit)
            v = (v << 1) | ((unsigned(m_p[m_bit >> 3]) >> (7 - (m_bit & 7))) & 1u);
        return v;
    }
    std::uint32_t Position() const { return m_bit; }

private:
    const unsigned char* m_p;
    std::uint32_t m_bit;
};

// The inverse of BitReader::Read: stores the low n bits of value, most significant first, and
// leaves all other bits as they were.
void WriteBits(unsigned char* p, std::uint32_t bit, int n, std::uint32_t value)
{
    for (int i = n - 1; i >= 0; --i, ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit & 7));
        if ((value >> i) & 1u)
            p[bit >> 3] = static_cast<unsigned char>(p[bit >> 3] | mask);
        else
            p[bit >> 3] = static_cast<unsigned char>(p[bit >> 3] & ~mask);
    }
}

}  // namespace

std::uint32_t SideInfo::MainDataBits() const
{
    std::uint32_t bits = 0;
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < channels; ++c)
            bits += gr[g][c].part2_3_length;
    return bits;
}

SideInfo ParseSideInfo(const FrameHeader& h, const unsigned char* frame)
{
    SideInfo si;
    si.granules = h.Granules();
    si.channels = h.Channels();
    const bool mpeg1 = h.version == MpegVersion::Mpeg1;
    BitReader r(frame, std::uint32_t(h.SideInfoOffset()) * 8);
    // MPEG-1 gives main_data_begin 9 bits (reach up to 511 bytes), MPEG-2/2.5 only 8.
    si.mainDataBegin = static_cast<std::uint16_t>(r.Read(mpeg1 ? 9 : 8));
    if (mpeg1)
        r.Read(si.channels == 1 ? 5 : 3);  // private bits
    else
        r.Read(si.channels == 1 ? 1 : 2);
    if (mpeg1)
        for (int c = 0; c < si.channels; ++c)
            si.scfsi[c] = static_cast<std::uint8_t>(r.Read(4));
    for (int g = 0; g < si.granules; ++g) {
        for (int c = 0; c < si.channels; ++c) {
            GranuleChannel& gc = si.gr[g][c];
            gc.part2_3_length = static_cast<std::uint16_t>(r.Read(12));
            gc.bigValues = static_cast<std::uint16_t>(r.Read(9));
            // Taken before the 8 bits are read, so it is global_gain's own first bit, counted from
            // the frame's first byte.
            gc.globalGainBit = r.Position();
            gc.globalGain = static_cast<std::uint8_t>(r.Read(8));
            gc.scalefacCompress = static_cast<std::uint16_t>(r.Read(mpeg1 ? 4 : 9));
            gc.windowSwitching = r.Read(1) != 0;
            if (gc.windowSwitching) {
                gc.blockType = static_cast<std::uint8_t>(r.Read(2));
                gc.mixedBlock = r.Read(1) != 0;
                // Fields read and discarded still have to be consumed, or every later granule's
                // fields would be misaligned.
                r.Read(10 + 9);  // table_select ×2, subblock_gain ×3
            } else {
                r.Read(15 + 4 + 3);  // table_select ×3, region0/1 counts
            }
            // Only MPEG-1 has preflag, hence 3 bits there and 2 otherwise.
            r.Read(mpeg1 ? 3 : 2);  // (preflag), scalefac_scale, count1table_select
        }
    }
    return si;
}

void SetGlobalGain(unsigned char* frame, const GranuleChannel& gc, std::uint8_t gain)
{
    WriteBits(frame, gc.globalGainBit, 8, gain);
}

void SetMainDataBegin(const FrameHeader& h, unsigned char* frame, std::uint16_t value)
{
    WriteBits(frame, std::uint32_t(h.SideInfoOffset()) * 8, h.version == MpegVersion::Mpeg1 ? 9 : 8, value);
}

std::uint16_t Crc16(const unsigned char* bytes, std::size_t count, std::uint16_t crc)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The byte enters the high half and is shifted out bit by bit, polynomial 0x8005.
        crc = static_cast<std::uint16_t>(crc ^ (std::uint16_t(bytes[i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

std::uint16_t FrameCrc(const FrameHeader& h, const unsigned char* frame)
{
    // Skips the two sync bytes and starts from the default 0xFFFF.
    const std::uint16_t crc = Crc16(frame + 2, 2);
    return Crc16(frame + h.SideInfoOffset(), h.SideInfoBytes(), crc);
}

void UpdateFrameCrc(const FrameHeader& h, unsigned char* frame)
{
    // Without a CRC, bytes 4 and 5 already belong to the side information.
    if (!h.crc)
        return;
    const std::uint16_t crc = FrameCrc(h, frame);
    frame[4] = static_cast<unsigned char>(crc >> 8);
    frame[5] = static_cast<unsigned char>(crc);
}

}  // namespace mp3
