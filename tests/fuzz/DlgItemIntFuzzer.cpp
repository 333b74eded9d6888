// The typed seconds: ParseDlgItemInt against a reference model built on the
// C library's own strtoll, which follows the same rules (leading blanks, an
// optional sign, decimal digits up to the first other character) and reports
// overflow. Anything strtoll does not read as a number, or that does not fit
// 32 signed bits, must read as 0. Formatting a parsed value and parsing it
// again must give it back.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog/DlgItemInt.h"

using namespace dialog;

namespace {

std::int32_t Reference(const std::string& text)
{
    // c_str() ends at an embedded NUL, just as the parse stops at any
    // character that is not a digit.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(value);
}

[[noreturn]] void Fail(const char* what, const std::string& text, long long got, long long expected)
{
    std::fprintf(stderr, "%s: text of %zu bytes parsed as %lld, expected %lld\n", what, text.size(), got, expected);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t got = ParseDlgItemInt(text);
    const std::int32_t expected = Reference(text);
    if (got != expected)
        Fail("ParseDlgItemInt differs from strtoll", text, got, expected);
    const std::int32_t again = ParseDlgItemInt(FormatDlgItemInt(got));
    if (again != got)
        Fail("FormatDlgItemInt does not read back", text, again, got);
    return 0;
}
