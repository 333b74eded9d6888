#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dialog {

// Edit-box integers as the dialog calls read and write them: leading blanks,
// an optional sign, decimal digits up to the first other character. Text with
// no digits, or a value outside the signed 32-bit range, reads as 0.
std::int32_t ParseDlgItemInt(std::string_view text);
// Signed decimal, as "%d" writes it.
std::string FormatDlgItemInt(std::int32_t value);

}  // namespace dialog
