/*
 * Tests mp3::ParseCutTime and the CutTime it returns: accepted text turns into a sample index at a
 * given rate with exact halves rounding up, malformed text gives an empty result, and comparisons
 * go by the time's value rather than by its digits. Each behaviour is a parameterised suite with
 * the expected result written beside the text.
 */
#include <gtest/gtest.h>

#include "mp3/CutTime.h"

namespace {

struct TimeCase {
    const char* text;
    int rate;
    std::uint64_t sample;
};

class CutTimeToSample : public ::testing::TestWithParam<TimeCase> {};

// A case fails either because the text did not parse or because ToSample gave another index; the
// text is streamed in both messages to name the row.
TEST_P(CutTimeToSample, IsExactAndRoundsHalfUp)
{
    const auto t = mp3::ParseCutTime(GetParam().text);
    ASSERT_TRUE(t) << GetParam().text;
    EXPECT_EQ(t->ToSample(GetParam().rate), GetParam().sample) << GetParam().text;
}

// Worked example of the largest case: 999999 h is 3599996400 s, and 59:59.999999999 adds
// 3599.999999999 s. At 8000 Hz that is 28799999999999.99999, which rounds to 28800000000000.
INSTANTIATE_TEST_SUITE_P(Texts, CutTimeToSample, ::testing::Values(
    TimeCase{"12.345", 44100, 544415},          // 544,414.5 rounds up
    TimeCase{"0:12.345", 44100, 544415},
    TimeCase{"0:00:12.345", 44100, 544415},
    TimeCase{"1:02.5", 48000, 3000000},
    TimeCase{"1:00:00", 8000, 28800000},
    TimeCase{"10:00.750", 44100, 26493075},
    TimeCase{"0.000011337", 44100, 0},          // 0.4999617 rounds down
    TimeCase{"0.00001134", 44100, 1},           // 0.500094 rounds up
    TimeCase{"7", 22050, 154350},
    TimeCase{"0.123456789", 32000, 3951},       // 3950.617
    TimeCase{"999999:59:59.999999999", 8000, 28800000000000}));

// Each text here must give an empty result: signs, spaces, exponents, hex, commas, single-digit
// minute or second fields, fields of 60, a fourth field, a bare or doubled point, ten fraction
// digits, too many hours and an over-long plain number.
TEST(CutTimeParse, RefusesWhatIsNotATime)
{
    for (const char* text : {"", " 1", "1 ", "-1", "+1", "1.", ".5", "1..2", "1e3", "0x10", "1,5", "1:5", "1:60",
                             "1:60:00", "1:00:60", "1:2:3:4", "1:00.", "abc", "12.3456789012", "1000000:00:00",
                             "99999999999"})
        EXPECT_FALSE(mp3::ParseCutTime(text)) << '"' << text << '"';
}

struct OrderCase {
    const char* a;
    const char* b;
    std::strong_ordering order;
};

class CutTimeOrder : public ::testing::TestWithParam<OrderCase> {};

// Each pair is checked both ways round. 0 <=> order flips the expected ordering for the swapped
// pair, and == and < must agree with <=>.
TEST_P(CutTimeOrder, ComparesTheSecondsNotTheDigits)
{
    const auto a = mp3::ParseCutTime(GetParam().a);
    const auto b = mp3::ParseCutTime(GetParam().b);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE((*a <=> *b) == GetParam().order) << GetParam().a << " against " << GetParam().b;
    EXPECT_TRUE((*b <=> *a) == (0 <=> GetParam().order)) << GetParam().b << " against " << GetParam().a;
    EXPECT_EQ(*a == *b, GetParam().order == 0);
    EXPECT_EQ(*a < *b, GetParam().order < 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, CutTimeOrder, ::testing::Values(
    OrderCase{"1.5", "1.50", std::strong_ordering::equal},
    OrderCase{"1:00", "60.000000000", std::strong_ordering::equal},
    OrderCase{"1.5", "1.499999999", std::strong_ordering::greater},
    OrderCase{"0.999999999", "1", std::strong_ordering::less},
    OrderCase{"2", "10", std::strong_ordering::less},   // not as text
    OrderCase{"0", "0.000000001", std::strong_ordering::less},
    // Far past 64 bits once cross-multiplied.
    OrderCase{"999999:59:59.999999999", "999999:59:59.999999998", std::strong_ordering::greater}));

}  // namespace
