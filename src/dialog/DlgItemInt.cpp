/*
 * Converts between edit-box text and signed 32-bit integers. Parsing skips blanks, takes one sign
 * and the digits after it, and turns every failure into 0.
 */
#include "dialog/DlgItemInt.h"

#include <cstdint>

namespace dialog {

std::int32_t ParseDlgItemInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops once the magnitude passes 2^31, the most INT32_MIN needs, so the int64 cannot
        // overflow: "99999999999" returns 0 at its tenth digit.
        if (value > std::int64_t(INT32_MAX) + 1)
            return 0;
    }
    if (i == firstDigit)
        return 0;
    if (negative)
        value = -value;
    // "-2147483648" passes, while "2147483648" reads as 0.
    if (value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(value);
}

std::string FormatDlgItemInt(std::int32_t value)
{
    return std::to_string(value);
}

}  // namespace dialog
