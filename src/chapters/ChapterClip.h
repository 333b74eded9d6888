#pragma once

#include <cstdint>
#include <vector>

#include "chapters/Chapter.h"

namespace chapters {

// The chapters a cut of the source's samples [startSample, endSample) at
// `rate` carries, on the cut's own timeline: each chapter that overlaps the
// cut (a chapter of no length, one that starts inside it), shifted by the
// cut's start and clipped to its length; the rest are dropped. The order,
// the element IDs, titles and other frames stay. A chapter's times fall on
// samples as MsToSample puts them, and back to milliseconds as SampleToMs.
std::vector<Chapter> ClipChapters(const std::vector<Chapter>& chapters, std::uint64_t startSample,
                                  std::uint64_t endSample, int rate);

}  // namespace chapters
