/*
 * Tests the bit-level frame edits: the frame CRC-16 over header and side information, and reading
 * and lowering an 8-bit gain field at any bit offset without touching the bits around it.
 */
#include "GainEdit.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FrameCrc16, MatchesTheStandardCheckValue)
{
    // CRC-16 with polynomial 0x8005, initial value 0xFFFF, unreflected, has
    // the check value 0xAEE7 over "123456789". Bytes 0–1 (sync) and 4–5 (the
    // CRC itself) are not covered.
    std::vector<unsigned char> frame = {0xFF, 0xFB, '1', '2', 0x00, 0x00, '3', '4', '5', '6', '7', '8', '9'};
    // The 7 is the side-information length: the CRC covers bytes 2–3 and the 7 bytes from byte 6,
    // which together spell "123456789".
    EXPECT_EQ(FrameCrc16(frame, 7), 0xAEE7);
    frame[0] = 0x12;
    frame[4] = 0x34;
    EXPECT_EQ(FrameCrc16(frame, 7), 0xAEE7);
    // The CRC is stored high byte first in bytes 4–5.
    RewriteFrameCrc(frame, 7);
    EXPECT_EQ(frame[4], 0xAE);
    EXPECT_EQ(frame[5], 0xE7);
}

TEST(FrameCrc16, CoversExactlyTheSideInformation)
{
    // A 6-byte header and CRC, 17 bytes of side information, then 4 of main data; byte 23 is the
    // first one past the covered range.
    std::vector<unsigned char> frame(6 + 17 + 4, 0x5A);
    const std::uint16_t base = FrameCrc16(frame, 17);
    frame[6 + 17] ^= 1;  // main data: not covered
    EXPECT_EQ(FrameCrc16(frame, 17), base);
    frame[6 + 16] ^= 1;  // last side-information byte: covered
    EXPECT_NE(FrameCrc16(frame, 17), base);
}

struct GainCase {
    std::size_t bitOffset;
    int value;
    int steps;
    int expected;
};

class LowerGainFieldTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(LowerGainFieldTest, ChangesTheEightBitsOnlyAndStopsAtZero)
{
    const GainCase c = GetParam();
    // Seeded from the case, so each row gets its own neighbouring bits yet fails the same way on
    // every run.
    std::mt19937 rng(static_cast<unsigned>(c.bitOffset * 131 + static_cast<std::size_t>(c.value)));
    std::vector<unsigned char> frame(40);
    for (auto& b : frame)
        b = static_cast<unsigned char>(rng());
    // The field's start value, written bit by bit around random neighbours.
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t bit = c.bitOffset + i;
        // Bit 0 of a byte is its most significant, so offset 67 masks 0x10 in byte 8.
        const unsigned char m = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((c.value >> (7 - i)) & 1)
            frame[bit / 8] = static_cast<unsigned char>(frame[bit / 8] | m);
        else
            frame[bit / 8] = static_cast<unsigned char>(frame[bit / 8] & ~m);
    }
    ASSERT_EQ(ReadGainField(frame, c.bitOffset), c.value);
    const std::vector<unsigned char> before = frame;

    // Returns the field's new value; 30 lowered by 40 stops at 0 instead of wrapping.
    EXPECT_EQ(LowerGainField(frame, c.bitOffset, c.steps), c.expected);
    EXPECT_EQ(ReadGainField(frame, c.bitOffset), c.expected);
    // Every bit outside the field must match the copy taken before the edit, which catches a shift
    // that spills into the next byte.
    for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
        if (bit >= c.bitOffset && bit < c.bitOffset + 8)
            continue;
        const unsigned char m = static_cast<unsigned char>(0x80u >> (bit % 8));
        ASSERT_EQ(frame[bit / 8] & m, before[bit / 8] & m) << "bit " << bit << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, LowerGainFieldTest,
                         ::testing::Values(GainCase{64, 150, 10, 140},   // byte-aligned
                                           GainCase{65, 255, 1, 254},    // every shift within a byte
                                           GainCase{66, 128, 40, 88},
                                           GainCase{67, 200, 0, 200},
                                           GainCase{68, 30, 40, 0},      // floor at 0
                                           GainCase{69, 0, 40, 0},
                                           GainCase{70, 1, 1, 0},
                                           GainCase{71, 171, 27, 144},
                                           GainCase{311, 99, 5, 94},     // the last whole field of the buffer
                                           GainCase{0, 77, -3, 77}),     // a negative step changes nothing
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // negative step is named as 0.
                             return "bit" + std::to_string(info.param.bitOffset) + "_" +
                                    std::to_string(info.param.value) + "_less_" +
                                    std::to_string(info.param.steps < 0 ? 0 : info.param.steps);
                         });

}  // namespace
