/*
 * Turns split points into a plan of consecutive parts: the bounds, framed by sample 0 and the
 * source's sample count, become ranges, each a TrackCut with a zero-padded number, a name from the
 * default format, the file stem as title and a TRCK tag of number/count. A range that is empty,
 * backward or shorter than a tenth of a second fails the whole plan.
 */
#include "split/Parts.h"

#include <filesystem>

#include "platform/Format.h"
#include "split/TrackNames.h"

namespace split {

PartsPlan PlanParts(const std::string& input, const SourceShape& shape, const std::vector<std::uint64_t>& bounds)
{
    std::vector<TrackCut> tracks;
    const int rate = shape.sampleRate;
    std::vector<std::uint64_t> edges = {0};
    edges.insert(edges.end(), bounds.begin(), bounds.end());
    edges.push_back(shape.samples);
    const std::size_t count = edges.size() - 1;
    // 120 parts are numbered "001" to "120"; fewer than 100 get "01", "02" and so on.
    const int width = count >= 100 ? 3 : 2;
    const std::string stem = std::filesystem::path(input).stem().string();
    for (std::size_t i = 0; i < count; ++i) {
        std::string number = std::to_string(i + 1);
        number.insert(0, std::size_t(width) > number.size() ? std::size_t(width) - number.size() : 0, '0');
        // The exact cut needs 100 ms.
        if (edges[i + 1] <= edges[i] || (edges[i + 1] - edges[i]) * 10 < std::uint64_t(rate)) {
            // At 44100 Hz, 4000 samples fail because 40000 < 44100; the std::min shows 0 rather
            // than a wrapped length when bounds run backward.
            return platform::Fail("part " + number + " (from " + platform::ClockText(edges[i], rate) +
                                  ") would last only " +
                                  platform::ClockText(edges[i + 1] - std::min(edges[i + 1], edges[i]), rate) +
                                  "; an exact cut needs at least 100 ms");
        }
        TrackCut cut;
        cut.source = input;
        cut.opened = shape.opened;
        cut.sampleRate = rate;
        cut.startSample = edges[i];
        cut.endSample = edges[i + 1];
        cut.name = ExpandName(kDefaultNameFormat, {number, stem, {}, {}});
        cut.title = stem;
        cut.tags = {{"TRCK", std::to_string(i + 1) + "/" + std::to_string(count)}};
        tracks.push_back(std::move(cut));
    }
    return tracks;
}

}  // namespace split
