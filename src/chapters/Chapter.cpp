/*
 * Converts between milliseconds and samples through 128-bit products, so no step overflows; each
 * rounds half up by adding half the divisor before dividing.
 */
#include "chapters/Chapter.h"

namespace chapters {

std::uint64_t MsToSample(std::uint64_t ms, int rate)
{
    const auto r = static_cast<unsigned __int128>(rate);
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(ms) * r * 2 + 1000) / 2000);
}

std::uint64_t SampleToMs(std::uint64_t samples, int rate)
{
    // A rate of zero or below gives 0 rather than dividing by zero.
    if (rate <= 0)
        return 0;
    const auto r = static_cast<unsigned __int128>(rate);
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(samples) * 2000 + r) / (2 * r));
}

}  // namespace chapters
