#include <gtest/gtest.h>

#include "platform/Format.h"

using namespace platform;

namespace {

struct LengthCase {
    std::uint64_t count;
    std::uint64_t perSecond;
    const char* seconds;
    const char* clock;
};

// Rounded to the millisecond, half up, from samples and from a decimal's
// numerator and denominator alike.
const LengthCase kLengths[] = {
    {0, 44100, "0.000 s", "0:00.000"},
    {544415, 44100, "12.345 s", "0:12.345"},
    {22, 44100, "0.000 s", "0:00.000"},  // 0.499 ms
    {23, 44100, "0.001 s", "0:00.001"},  // 0.522 ms
    {12345, 1000, "12.345 s", "0:12.345"},
    {5, 10000, "0.001 s", "0:00.001"},  // exactly half a millisecond rounds up
    {3600 * 48000ull + 48, 48000, "3600.001 s", "1:00:00.001"},
    {3599999, 1000, "3599.999 s", "59:59.999"},
    {7, 0, "0.000 s", "0:00.000"},  // no rate: nothing to show
};

class LengthTextTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthTextTest, ShowsTheNearestMillisecond)
{
    EXPECT_EQ(SecondsText(GetParam().count, GetParam().perSecond), GetParam().seconds);
    EXPECT_EQ(ClockText(GetParam().count, GetParam().perSecond), GetParam().clock);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LengthTextTest, ::testing::ValuesIn(kLengths));

TEST(LengthTextTest, HoursOfNanosecondsDoNotOverflow)
{
    const std::uint64_t tenHours = 36000ull * 1000000000ull;
    EXPECT_EQ(ClockText(tenHours, std::uint64_t{1000000000}), "10:00:00.000");
}

}  // namespace
