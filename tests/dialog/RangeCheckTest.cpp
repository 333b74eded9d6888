/*
 * Checks the order in which CheckRange tests start, end and total milliseconds, and the two
 * message tables for its results. The cases fix that order: an end of 0 gives NoEnd before
 * anything else, then an end not after the start gives EndNotAfterStart, then an end at or past
 * the total gives EndPastTotal, and anything else is Ok.
 */
#include <gtest/gtest.h>

#include "dialog/RangeCheck.h"

using namespace dialog;

namespace {

// `what` labels a failing case in the test output.
struct RangeCase {
    const char* what;
    std::uint32_t start, end, total;
    RangeCheckResult expected;
};

// With a total of 0, every nonzero end counts as past the total. A typed -3 wraps to 4294964296
// (2^32 − 3000), so as a start no end of 20000 comes after it.
const RangeCase kRangeCases[] = {
    {"inside", 10000, 20000, 240000, RangeCheckResult::Ok},
    {"start 0 is a valid start", 0, 1000, 240000, RangeCheckResult::Ok},
    {"last whole ms before the end", 0, 239999, 240000, RangeCheckResult::Ok},
    {"no end", 0, 0, 240000, RangeCheckResult::NoEnd},
    {"end 0 is tested before end <= start", 10000, 0, 240000, RangeCheckResult::NoEnd},
    {"no end with no file", 0, 0, 0, RangeCheckResult::NoEnd},
    {"end equal to start", 10000, 10000, 240000, RangeCheckResult::EndNotAfterStart},
    {"end before start", 20000, 10000, 240000, RangeCheckResult::EndNotAfterStart},
    {"end before start wins over end past total", 500000, 300000, 240000, RangeCheckResult::EndNotAfterStart},
    {"end equal to total", 0, 240000, 240000, RangeCheckResult::EndPastTotal},
    {"end past total", 1000, 300000, 240000, RangeCheckResult::EndPastTotal},
    {"any end with no file open", 1000, 2000, 0, RangeCheckResult::EndPastTotal},
    // A typed -3 is -3000 taken as unsigned: larger than any length.
    {"typed -3 as end", 10000, static_cast<std::uint32_t>(-3) * 1000u, 240000, RangeCheckResult::EndPastTotal},
    {"typed -3 as start", static_cast<std::uint32_t>(-3) * 1000u, 20000, 240000,
     RangeCheckResult::EndNotAfterStart},
};

TEST(RangeCheck, OrderOfTests)
{
    for (const auto& c : kRangeCases)
        EXPECT_EQ(CheckRange(c.start, c.end, c.total), c.expected) << c.what;
}

// Ok maps to an empty string in both tables.
TEST(RangeCheck, EachCallerHasItsOwnMessages)
{
    struct {
        RangeCheckResult result;
        const char* preview;
        const char* save;
    } const table[] = {
        {RangeCheckResult::NoEnd, "无法欣赏新截取的MP3文件，可能没有截取！", "无法保存新的MP3文件，可能没有截取成功！"},
        {RangeCheckResult::EndNotAfterStart, "无法欣赏新截取的MP3文件，结束秒数大于起始秒数！",
         "无法保存新的MP3文件，结束秒数大于起始秒数！"},
        {RangeCheckResult::EndPastTotal, "无法欣赏新截取的MP3文件，结束秒数超出总秒数！",
         "无法保存新的MP3文件，结束秒数超出总秒数！"},
        {RangeCheckResult::Ok, "", ""},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(PreviewRangeMessage(row.result), row.preview);
        EXPECT_STREQ(SaveRangeMessage(row.result), row.save);
    }
}

}  // namespace
