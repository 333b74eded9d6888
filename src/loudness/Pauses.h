#pragma once

// Where a song is quiet, from its loudness map: its pauses, and the level
// below which it counts as quiet when nobody says (its noise floor plus a
// margin). Pure functions of the map.

#include <cstdint>
#include <vector>

#include "loudness/LoudnessMap.h"

namespace loudness {

// A run of whole 10 ms steps whose RMS stays below a threshold: samples
// [start, end) (the end clipped to the song's end).
struct Pause {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t firstStep = 0;
    std::uint64_t endStep = 0;  // one past the last
    std::uint64_t Length() const { return end - start; }
};

// Every run of steps below `thresholdDb` that lasts at least `minSamples`,
// in order. Runs that touch the song's start or end are included.
std::vector<Pause> FindPauses(const LoudnessMap& map, float thresholdDb, std::uint64_t minSamples);

// The mean level (power mean of the steps' RMS, in dBFS) of steps
// [firstStep, endStep); kSilenceDb for an empty run.
float MeanLevel(const LoudnessMap& map, std::uint64_t firstStep, std::uint64_t endStep);

// A threshold chosen from the recording's own levels.
struct ChosenThreshold {
    float thresholdDb = kSilenceDb;
    float floorDb = kSilenceDb;    // the noise floor it was taken from
    float programmeDb = kSilenceDb; // the level the loudest tenth of the audio reaches
};

// The noise floor is the median level of the quietest `pauseSamples` of
// audio (the least a pause worth finding lasts), digital silence left out
// (it is below any threshold anyway, and a silent lead-in must not hide
// the hiss between the tracks); the threshold is 6 dB above it, but never
// more than half-way from the floor to the level the loudest tenth of the
// audio reaches (a recording may be mostly pauses), so that it stays under
// the sound of a recording whose floor is high.
// A song of digital silence alone gets kSilenceDb + 6.
ChosenThreshold ChooseThreshold(const LoudnessMap& map, std::uint64_t pauseSamples);

// The margin ChooseThreshold puts above the floor.
constexpr float kThresholdMarginDb = 6.0f;

}  // namespace loudness
