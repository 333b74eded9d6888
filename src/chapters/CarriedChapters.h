#pragma once

#include <cstdint>

#include "tags/CarriedTags.h"

namespace chapters {

// Gives a cut's carried tag the chapters of its source (the file open at
// `sourceFd`) that the cut of samples [startSample, endSample) at `rate`
// overlaps, shifted and clipped to it (ClipChapters), listed by a new
// top-level ordered table. The carried tag is left as it is when the source
// has no chapter there; chapter frames that cannot be read are left out
// with a warning, and repairs and what a player will miss are warned of.
void CarryChapters(tags::CarriedTags& carried, int sourceFd, std::uint64_t startSample, std::uint64_t endSample,
                   int rate);

}  // namespace chapters
