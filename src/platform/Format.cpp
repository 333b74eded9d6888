/*
 * Formats printf-style text into a std::string by measuring the text first and then writing it,
 * and turns a count that comes `perSecond` times a second into time text. Both time forms round
 * through one millisecond helper, so a message and a listing show the same value for the same
 * count.
 */
#include "platform/Format.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and `args` stays fresh
    // for the real write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A negative n (an encoding error) or zero gives an empty string.
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        // size() + 1 lets vsnprintf put its terminating NUL into the slot std::string keeps after
        // the last character.
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

namespace {

std::uint64_t Milliseconds(std::uint64_t count, std::uint64_t perSecond)
{
    if (perSecond == 0)
        return 0;
    // 128 bits: a count of nanoseconds over hours passes 64 bits times 1000.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(count) * 1000 + perSecond / 2;
    return static_cast<std::uint64_t>(scaled / perSecond);
}

}  // namespace

std::string SecondsText(std::uint64_t count, std::uint64_t perSecond)
{
    const std::uint64_t ms = Milliseconds(count, perSecond);
    return Format("%llu.%03llu s", static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000));
}

std::string ClockText(std::uint64_t count, std::uint64_t perSecond)
{
    const std::uint64_t ms = Milliseconds(count, perSecond);
    const auto h = static_cast<unsigned long long>(ms / 3600000);
    const auto m = static_cast<unsigned long long>(ms / 60000 % 60);
    const auto s = static_cast<unsigned long long>(ms / 1000 % 60);
    const auto f = static_cast<unsigned long long>(ms % 1000);
    // 245250 ms gives h 0, m 4, s 5, f 250, so "4:05.250"; the hours field appears only from one
    // hour up.
    return h ? Format("%llu:%02llu:%02llu.%03llu", h, m, s, f) : Format("%llu:%02llu.%03llu", m, s, f);
}

}  // namespace platform
