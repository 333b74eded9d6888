#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Outcome.h"
#include "split/SplitRunner.h"

namespace split {

// The tracks of a split of one source at known boundaries (a pause split,
// a split every so long): parts [0, b1), [b1, b2), ..., [bn, end), named
// "NN - <source stem>.mp3", each carrying the source's tags with the track
// number "n/N"; or why not, in one line.
using PartsPlan = platform::Outcome<std::vector<TrackCut>, std::string>;
PartsPlan PlanParts(const std::string& input, const SourceShape& shape, const std::vector<std::uint64_t>& bounds);

}  // namespace split
