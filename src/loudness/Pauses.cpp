#include "loudness/Pauses.h"

#include <algorithm>
#include <cmath>

namespace loudness {

std::vector<Pause> FindPauses(const LoudnessMap& map, float thresholdDb, std::uint64_t minSamples)
{
    std::vector<Pause> pauses;
    const std::uint64_t steps = map.steps.size();
    for (std::uint64_t i = 0; i < steps;) {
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
        pause.end = std::min(map.StepStart(end), map.samples);
        if (pause.Length() >= minSamples && pause.Length() > 0)
            pauses.push_back(pause);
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
    std::vector<float> levels;
    levels.reserve(map.steps.size());
    for (const StepLevel& step : map.steps)
        if (step.rmsDb > kSilenceDb)
            levels.push_back(step.rmsDb);
    ChosenThreshold chosen;
    if (levels.empty()) {
        chosen.thresholdDb = kSilenceDb + kThresholdMarginDb;
        return chosen;
    }
    auto nth = [&levels](std::size_t k) {
        std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(k), levels.end());
        return levels[k];
    };
    const std::size_t pauseSteps =
        std::max<std::size_t>(1, std::size_t(pauseSamples * kStepsPerSecond / std::uint64_t(map.sampleRate)));
    chosen.programmeDb = nth(levels.size() - 1 - levels.size() / 10);
    chosen.floorDb = nth(std::min(levels.size(), pauseSteps) / 2);
    chosen.thresholdDb =
        std::min(chosen.floorDb + kThresholdMarginDb, (chosen.floorDb + chosen.programmeDb) / 2.0f);
    return chosen;
}

}  // namespace loudness
