/*
 * Maps each chapter onto samples, keeps those that overlap the cut, and rebases their bounds onto
 * the cut's timeline in milliseconds.
 */
#include "chapters/ChapterClip.h"

#include <algorithm>

namespace chapters {

std::vector<Chapter> ClipChapters(const std::vector<Chapter>& chapters, std::uint64_t startSample,
                                  std::uint64_t endSample, int rate)
{
    std::vector<Chapter> kept;
    for (const Chapter& chapter : chapters) {
        const std::uint64_t from = MsToSample(chapter.startMs, rate);
        const std::uint64_t to = std::max(from, MsToSample(chapter.endMs, rate));
        // A chapter of no length is kept only when it starts inside the cut: for the cut [1000,
        // 2000), one at sample 1000 stays and one at 2000 is dropped.
        const bool overlaps = from < endSample && (to > startSample || (to == from && from >= startSample));
        if (!overlaps)
            continue;
        Chapter clipped = chapter;
        // Bounds outside the cut are clamped to its edges before the cut's start is subtracted.
        clipped.startMs = static_cast<std::uint32_t>(SampleToMs(std::max(from, startSample) - startSample, rate));
        clipped.endMs = static_cast<std::uint32_t>(SampleToMs(std::min(to, endSample) - startSample, rate));
        kept.push_back(std::move(clipped));
    }
    return kept;
}

}  // namespace chapters
