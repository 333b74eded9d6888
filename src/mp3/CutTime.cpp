#include "mp3/CutTime.h"

namespace mp3 {

namespace {

// Reads a run of digits; false when there is none or it is too long.
bool ReadDigits(std::string_view& s, std::size_t maxDigits, std::uint64_t& value, std::size_t& count)
{
    value = 0;
    count = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        if (++count > maxDigits)
            return false;
        value = value * 10 + std::uint64_t(s.front() - '0');
        s.remove_prefix(1);
    }
    return count > 0;
}

}  // namespace

std::uint64_t CutTime::ToSample(int sampleRate) const
{
    // numerator < 10^(6+4+9) fits 64 bits; times a rate it needs 128.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(numerator) * unsigned(sampleRate);
    return static_cast<std::uint64_t>((2 * scaled + denominator) / (2 * static_cast<unsigned __int128>(denominator)));
}

std::strong_ordering operator<=>(const CutTime& a, const CutTime& b)
{
    // Cross-multiplied in 128 bits, where no product of two 64-bit values overflows.
    return static_cast<unsigned __int128>(a.numerator) * b.denominator <=>
           static_cast<unsigned __int128>(b.numerator) * a.denominator;
}

std::optional<CutTime> ParseCutTime(std::string_view s)
{
    std::uint64_t parts[3] = {};
    std::size_t digits[3] = {};
    int count = 0;
    for (;;) {
        if (count == 3)
            return std::nullopt;
        // The first field may be long (plain seconds or hours); later ones are two digits.
        if (!ReadDigits(s, count == 0 ? 10 : 2, parts[count], digits[count]))
            return std::nullopt;
        if (count > 0 && (digits[count] != 2 || parts[count] >= 60))
            return std::nullopt;
        ++count;
        if (s.empty() || s.front() != ':')
            break;
        s.remove_prefix(1);
    }
    std::uint64_t fraction = 0;
    std::uint64_t denominator = 1;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        std::size_t n = 0;
        if (!ReadDigits(s, 9, fraction, n))
            return std::nullopt;
        for (std::size_t i = 0; i < n; ++i)
            denominator *= 10;
    }
    if (!s.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    if (count == 1) {
        seconds = parts[0];
    } else if (count == 2) {
        seconds = parts[0] * 60 + parts[1];
    } else {
        if (parts[0] > 999999)
            return std::nullopt;
        seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    }
    if (seconds >= 1000000ull * 3600)
        return std::nullopt;
    return CutTime{seconds * denominator + fraction, denominator};
}

}  // namespace mp3
