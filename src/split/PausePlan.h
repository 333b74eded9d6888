#pragma once

// Where a recording is split by its pauses, or trimmed of its quiet ends:
// the arithmetic alone, on sample positions and the loudness map, with no
// file touched. Boundaries are source samples, ascending, each strictly
// inside the recording (0 and its end are not boundaries).

#include <cstdint>
#include <optional>
#include <vector>

#include "loudness/LoudnessMap.h"
#include "loudness/Pauses.h"

namespace split {

// The boundary inside each pause that has sound on both sides (a pause
// touching the start or the end splits nothing): its middle, or, with a
// lead-in, that long before its end (never before its middle), so that each
// part starts with a short quiet lead-in.
std::vector<std::uint64_t> PauseBoundaries(const std::vector<loudness::Pause>& pauses, std::uint64_t total,
                                           std::uint64_t leadIn = 0);

// Joins every part shorter than `minPart` samples to a neighbour, the
// shortest part first and to its shorter neighbour (the one before on a
// tie), until none is shorter or one part is left.
std::vector<std::uint64_t> JoinShortParts(std::vector<std::uint64_t> bounds, std::uint64_t total,
                                          std::uint64_t minPart);

// Parts of about `every` samples: each boundary `every` after the one
// before, moved to the middle of the deepest pause (the lowest mean level
// among runs of steps below `thresholdDb` of at least 200 ms; the longer,
// then the nearer one on a tie) within `near` samples of that point, or
// left there when there is none. A last part shorter than a second joins
// the one before.
std::vector<std::uint64_t> EveryBoundaries(const loudness::LoudnessMap& map, std::uint64_t every, std::uint64_t near,
                                           float thresholdDb);

// The samples a trimmed cut of [from, to) keeps: from `margin` before the
// first 10 ms step in it whose level reaches `thresholdDb` to `margin` after
// the last, inside [from, to). nullopt when no step there reaches it.
struct SampleSpan {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
std::optional<SampleSpan> AudibleSpan(const loudness::LoudnessMap& map, SampleSpan within, float thresholdDb,
                                      std::uint64_t margin);

}  // namespace split
