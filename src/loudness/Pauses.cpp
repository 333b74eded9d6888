/*
 * Finds a song's quiet runs from the 10 ms RMS levels in its loudness map, averages those levels
 * as power, and picks a quiet threshold from a histogram of them; ChooseThreshold's thresholdDb is
 * what FindPauses is usually given.
 */
#include "loudness/Pauses.h"

#include <algorithm>
#include <cmath>

namespace loudness {

std::vector<Pause> FindPauses(const LoudnessMap& map, float thresholdDb, std::uint64_t minSamples)
{
    std::vector<Pause> pauses;
    const std::uint64_t steps = map.steps.size();
    for (std::uint64_t i = 0; i < steps;) {
        // The negated comparison makes a NaN level count as not quiet.
        if (!(map.steps[std::size_t(i)].rmsDb < thresholdDb)) {
            ++i;
            continue;
        }
        std::uint64_t end = i;
        while (end < steps && map.steps[std::size_t(end)].rmsDb < thresholdDb)
            ++end;
        Pause pause;
        pause.firstStep = i;
        pause.endStep = end;
        pause.start = map.StepStart(i);
        // The last step may be short, so the run's end is clipped to the song's length.
        pause.end = std::min(map.StepStart(end), map.samples);
        if (pause.Length() >= minSamples && pause.Length() > 0)
            pauses.push_back(pause);
        // The scan resumes past the run, so each step is read once.
        i = end;
    }
    return pauses;
}

float MeanLevel(const LoudnessMap& map, std::uint64_t firstStep, std::uint64_t endStep)
{
    endStep = std::min<std::uint64_t>(endStep, map.steps.size());
    if (firstStep >= endStep)
        return kSilenceDb;
    double power = 0.0;
    for (std::uint64_t i = firstStep; i < endStep; ++i)
        power += std::pow(10.0, double(map.steps[std::size_t(i)].rmsDb) / 10.0);
    return LevelDb(std::sqrt(power / double(endStep - firstStep)));
}

ChosenThreshold ChooseThreshold(const LoudnessMap& map, std::uint64_t pauseSamples)
{
    // Levels counted in bins of 0.01 dB rather than copied and sorted: a
    // ten-hour map has 3.6 million steps, and the figures need no finer.
    constexpr float kBin = 0.01f;
    constexpr float kTop = 20.0f;  // floats decode above full scale
    // A 140 dB span in 0.01 dB bins gives 14,001 bins; a level above kTop falls in the top bin.
    const auto bins = std::size_t((kTop - kSilenceDb) / kBin) + 1;
    std::vector<std::uint32_t> histogram(bins, 0);
    std::uint64_t counted = 0;
    for (const StepLevel& step : map.steps) {
        if (step.rmsDb <= kSilenceDb)
            continue;
        const float clamped = std::min(step.rmsDb, kTop);
        ++histogram[std::size_t((clamped - kSilenceDb) / kBin)];
        ++counted;
    }
    ChosenThreshold chosen;
    if (counted == 0) {
        chosen.thresholdDb = kSilenceDb + kThresholdMarginDb;
        return chosen;
    }
    // The level of the k-th quietest counted step (from 0), to a bin.
    auto nth = [&](std::uint64_t k) {
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < bins; ++i) {
            seen += histogram[i];
            if (seen > k)
                return kSilenceDb + (float(i) + 0.5f) * kBin;
        }
        return kTop;
    };
    const std::uint64_t pauseSteps =
        std::max<std::uint64_t>(1, pauseSamples * kStepsPerSecond / std::uint64_t(map.sampleRate));
    // With 1,000 counted steps, k is 899, where the loudest tenth begins.
    chosen.programmeDb = nth(counted - 1 - counted / 10);
    chosen.floorDb = nth(std::min(counted, pauseSteps) / 2);
    // For example, a floor of -60 and a programme of -50 give min(-54, -55), which is -55.
    chosen.thresholdDb =
        std::min(chosen.floorDb + kThresholdMarginDb, (chosen.floorDb + chosen.programmeDb) / 2.0f);
    return chosen;
}

}  // namespace loudness
