#include <gtest/gtest.h>

#include <climits>

#include "dialog/DlgItemInt.h"

using namespace dialog;

TEST(DlgItemInt, ReadsAsTheDialogCallsDo)
{
    struct {
        const char* text;
        std::int32_t value;
    } const table[] = {
        {"12", 12},
        {"0", 0},
        {"  12", 12},
        {"\t7", 7},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"12abc", 12},  // digits up to the first other character
        {"12 34", 12},
        {"12.9", 12},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"- 3", 0},  // no blank between sign and digits
        {"--3", 0},
        {"１２", 0},  // full-width digits are not decimal digits here
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 0},  // does not fit: not a number
        {"-2147483649", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(ParseDlgItemInt(row.text), row.value) << '"' << row.text << '"';
}

TEST(DlgItemInt, WritesSignedDecimal)
{
    EXPECT_EQ(FormatDlgItemInt(12), "12");
    EXPECT_EQ(FormatDlgItemInt(-3), "-3");
    EXPECT_EQ(ParseDlgItemInt(FormatDlgItemInt(INT_MIN)), INT_MIN);
}
