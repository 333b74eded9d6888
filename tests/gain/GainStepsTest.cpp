// The arithmetic of a gain change: decibels to steps, what a field becomes,
// and which fields only an undo record can give back.

#include <gtest/gtest.h>

#include <cmath>

#include "gain/GainSteps.h"

using namespace gain;

namespace {

// A field's value before the change, the steps added, and the value expected after.
struct FieldCase {
    int value, steps, expected;
};

class AddStepsTest : public ::testing::TestWithParam<FieldCase> {};

// Seen from the long-standing tool's own output on files whose fields were
// set to these values.
TEST_P(AddStepsTest, ClampsAsTheLongStandingToolDoes)
{
    const FieldCase c = GetParam();
    EXPECT_EQ(AddSteps(static_cast<std::uint8_t>(c.value), c.steps), c.expected);
}

// In range the steps simply add (1+3=4, 210+40=250). Out of range they clamp (252+3 gives 255, 2-3
// gives 0), and a field at 0 stays 0 when raised.
INSTANTIATE_TEST_SUITE_P(Fields, AddStepsTest,
                         ::testing::Values(FieldCase{0, 3, 0},  // silent granules stay silent
                                           FieldCase{1, 3, 4}, FieldCase{252, 3, 255}, FieldCase{253, 3, 255},
                                           FieldCase{255, 3, 255}, FieldCase{0, -3, 0}, FieldCase{2, -3, 0},
                                           FieldCase{3, -3, 0}, FieldCase{4, -3, 1}, FieldCase{255, -3, 252},
                                           FieldCase{210, 40, 250}, FieldCase{130, -40, 90}));

TEST(AddSteps, WrapsOnlyWhenAskedTo)
{
    // Wrapping works modulo 256: 254+3 = 257 gives 1, and 1-3 = -2 gives 254. Even 0 is raised,
    // unlike AddSteps.
    EXPECT_EQ(AddStepsWrapping(254, 3), 1);
    EXPECT_EQ(AddStepsWrapping(1, -3), 254);
    EXPECT_EQ(AddStepsWrapping(0, 3), 3);
}

TEST(LosesValue, OnlyFieldsAClampTookNeedARecord)
{
    // True only where reversing the steps cannot restore the value: 253+3 clamps to 255, which
    // comes back as 252.
    EXPECT_TRUE(LosesValue(253, 3));   // 255 comes back as 252
    EXPECT_TRUE(LosesValue(2, -3));    // 0 stays 0 when raised
    EXPECT_TRUE(LosesValue(3, -3));
    EXPECT_FALSE(LosesValue(4, -3));
    EXPECT_FALSE(LosesValue(255, -3)); // 252 comes back as 255
    EXPECT_FALSE(LosesValue(0, 3));
    EXPECT_FALSE(LosesValue(0, -3));
    EXPECT_FALSE(LosesValue(252, 3));
}

TEST(StepsForDb, RoundsToTheNearestStep)
{
    EXPECT_EQ(StepsForDb(0.0), 0);
    // A step is about 1.505 dB, so 0.75 is just under half a step and 0.76 just over. 4.5 dB is
    // 2.99 steps, giving 3, and -60 dB is -39.86 steps, giving -40.
    EXPECT_EQ(StepsForDb(0.75), 0);
    EXPECT_EQ(StepsForDb(0.76), 1);
    EXPECT_EQ(StepsForDb(-0.76), -1);
    EXPECT_EQ(StepsForDb(4.5), 3);
    EXPECT_EQ(StepsForDb(-60), -40);
    EXPECT_NEAR(DbForSteps(4), 20 * std::log10(2.0), 1e-12);
}

struct DbCase {
    const char* text;
    bool ok;
    double db;
};

class ParseGainDbTest : public ::testing::TestWithParam<DbCase> {};

TEST_P(ParseGainDbTest, TakesPlainDecimalsWithinSixtyDecibels)
{
    const DbCase c = GetParam();
    const ParsedDb parsed = ParseGainDb(c.text);
    EXPECT_EQ(parsed.error.empty(), c.ok) << c.text << ": " << parsed.error;
    // On failure, the error message must fit on one line.
    if (c.ok)
        EXPECT_DOUBLE_EQ(parsed.db, c.db);
    else
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
}

// Only a plain decimal with an optional sign, within ±60 dB, is accepted: exponents, inf, nan,
// units, a doubled sign and trailing spaces are all refused.
INSTANTIATE_TEST_SUITE_P(Texts, ParseGainDbTest,
                         ::testing::Values(DbCase{"3", true, 3}, DbCase{"+4.5", true, 4.5}, DbCase{"-2.25", true, -2.25},
                                           DbCase{"60", true, 60}, DbCase{"-60", true, -60}, DbCase{"0", true, 0},
                                           DbCase{"abc", false, 0}, DbCase{"", false, 0}, DbCase{"3dB", false, 0},
                                           DbCase{"1e1", false, 0}, DbCase{"inf", false, 0}, DbCase{"nan", false, 0},
                                           DbCase{"60.01", false, 0}, DbCase{"-61", false, 0},
                                           DbCase{"+-3", false, 0}, DbCase{"-", false, 0}, DbCase{"3 ", false, 0}));

}  // namespace
