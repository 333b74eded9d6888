/*
 * Turns pause lists and a loudness map into split boundaries and trim spans, all as sample
 * positions, without touching any file. Pause boundaries can then be thinned by JoinShortParts,
 * which deletes boundaries until no part is below a minimum. EveryBoundaries walks forward a fixed
 * length at a time and moves each point to the deepest nearby quiet run that DeepestPause finds.
 * AudibleSpan narrows a range to its loud steps plus a margin, and no function keeps state between
 * calls.
 */
#include "split/PausePlan.h"

#include <algorithm>

namespace split {

std::vector<std::uint64_t> PauseBoundaries(const std::vector<loudness::Pause>& pauses, std::uint64_t total,
                                           std::uint64_t leadIn)
{
    std::vector<std::uint64_t> bounds;
    for (const loudness::Pause& pause : pauses) {
        // A pause at sample 0 or reaching the end has sound on one side only, so it yields no
        // boundary.
        if (pause.start == 0 || pause.end >= total)
            continue;
        const std::uint64_t middle = pause.start + pause.Length() / 2;
        // Example: pause [1000, 2000) with leadIn 300 gives max(1500, 1700) = 1700; with leadIn
        // 800, 2000 - 800 = 1200 falls before the middle, so 1500.
        const std::uint64_t at = leadIn == 0 ? middle : std::max(middle, pause.end - std::min(leadIn, pause.Length()));
        // Keeps the result strictly ascending: a boundary equal to or before the last kept one is
        // dropped.
        if (bounds.empty() || at > bounds.back())
            bounds.push_back(at);
    }
    return bounds;
}

std::vector<std::uint64_t> JoinShortParts(std::vector<std::uint64_t> bounds, std::uint64_t total,
                                          std::uint64_t minPart)
{
    // Part i spans [bounds[i-1], bounds[i]), with 0 and total at the two ends, so n boundaries
    // make n + 1 parts.
    auto start = [&](std::size_t part) { return part == 0 ? 0 : bounds[part - 1]; };
    auto end = [&](std::size_t part) { return part == bounds.size() ? total : bounds[part]; };
    auto length = [&](std::size_t part) { return end(part) - start(part); };
    while (!bounds.empty()) {
        std::size_t shortest = 0;
        // Strict < keeps the earliest part when several are equally short.
        for (std::size_t part = 1; part <= bounds.size(); ++part)
            if (length(part) < length(shortest))
                shortest = part;
        if (length(shortest) >= minPart)
            break;
        // Joining a part to the one before removes the boundary at its
        // start; to the one after, the boundary at its end.
        const bool hasBefore = shortest > 0;
        const bool hasAfter = shortest < bounds.size();
        // Example: total 100, bounds {10, 60}, minPart 20 give parts 10, 50 and 40; part 0 has
        // nothing before it, so bounds[0] goes, leaving parts 60 and 40, and the loop stops.
        const bool toBefore = hasBefore && (!hasAfter || length(shortest - 1) <= length(shortest + 1));
        bounds.erase(bounds.begin() + std::ptrdiff_t(toBefore ? shortest - 1 : shortest));
    }
    return bounds;
}

namespace {

// The boundary the deepest pause within [from, to) offers, if any.
std::optional<std::uint64_t> DeepestPause(const loudness::LoudnessMap& map, std::uint64_t from, std::uint64_t to,
                                          std::uint64_t nominal, float thresholdDb)
{
    // Rounds up to the first step starting at or after from, so a quiet run never begins before
    // the window.
    const std::uint64_t firstStep = map.StepOf(from) + (map.StepStart(map.StepOf(from)) < from ? 1 : 0);
    const std::uint64_t endStep = std::min<std::uint64_t>(map.StepOf(to), map.steps.size());
    const std::uint64_t minSteps = loudness::kStepsPerSecond / 5;  // 200 ms: a gap between sentences
    std::optional<std::uint64_t> best;
    float bestLevel = 0.0f;
    std::uint64_t bestLength = 0, bestDistance = 0;
    for (std::uint64_t i = firstStep; i < endStep;) {
        // Written as a negation so that a NaN level counts as not quiet.
        if (!(map.steps[std::size_t(i)].rmsDb < thresholdDb)) {
            ++i;
            continue;
        }
        std::uint64_t end = i;
        // A run is cut off at endStep, so a pause reaching past the window counts only its part
        // inside.
        while (end < endStep && map.steps[std::size_t(end)].rmsDb < thresholdDb)
            ++end;
        if (end - i >= minSteps) {
            const float level = loudness::MeanLevel(map, i, end);
            const std::uint64_t at = map.StepStart(i + (end - i) / 2);
            const std::uint64_t distance = at > nominal ? at - nominal : nominal - at;
            const bool better = !best || level < bestLevel ||
                                (level == bestLevel && (end - i > bestLength ||
                                                        (end - i == bestLength && distance < bestDistance)));
            if (better) {
                best = at;
                bestLevel = level;
                bestLength = end - i;
                bestDistance = distance;
            }
        }
        // Jumps past the whole run, so each run is judged once.
        i = end;
    }
    return best;
}

}  // namespace

std::vector<std::uint64_t> EveryBoundaries(const loudness::LoudnessMap& map, std::uint64_t every, std::uint64_t near,
                                           float thresholdDb)
{
    std::vector<std::uint64_t> bounds;
    const std::uint64_t total = map.samples;
    const std::uint64_t second = std::uint64_t(map.sampleRate);
    std::uint64_t previous = 0;
    // total > second requires more than a second of audio and keeps total - second from wrapping;
    // no boundary is placed whose nominal point lies within a second of the end, and every == 0
    // yields none.
    while (every > 0 && total > second && previous + every < total - second) {
        const std::uint64_t nominal = previous + every;
        // Never back to, or past, the boundary before or the end.
        const std::uint64_t from = std::max(nominal > near ? nominal - near : 0, previous + second / 10 + 1);
        const std::uint64_t to = std::min(nominal + near + 1, total - second / 10);
        // Example at 44100 Hz, every 441000, near 88200, previous 0: nominal 441000, window
        // [352800, 529201) clipped to total - 4410; with no qualifying run the boundary stays at
        // 441000.
        const std::uint64_t at = from < to ? DeepestPause(map, from, to, nominal, thresholdDb).value_or(nominal)
                                           : nominal;
        bounds.push_back(at);
        // The next nominal point counts from the chosen boundary, not the nominal one, so a move
        // shifts every later part.
        previous = at;
    }
    return bounds;
}

std::optional<SampleSpan> AudibleSpan(const loudness::LoudnessMap& map, SampleSpan within, float thresholdDb,
                                      std::uint64_t margin)
{
    within.to = std::min(within.to, map.samples);
    // Clamping to the map's length makes a range lying past the end empty, which returns nullopt.
    if (within.from >= within.to)
        return std::nullopt;
    const std::uint64_t firstStep = map.StepOf(within.from);
    // within.to - 1 is the last sample, so a range ending on a step boundary does not scan the
    // step after it.
    const std::uint64_t lastStep = map.StepOf(within.to - 1);
    std::optional<std::uint64_t> first, last;
    for (std::uint64_t i = firstStep; i <= lastStep; ++i) {
        if (map.steps[std::size_t(i)].rmsDb >= thresholdDb) {
            if (!first)
                first = i;
            last = i;
        }
    }
    if (!first)
        return std::nullopt;
    const std::uint64_t audibleFrom = std::max(map.StepStart(*first), within.from);
    const std::uint64_t audibleTo = std::min(map.StepStart(*last + 1), within.to);
    SampleSpan span;
    // Compared before subtracting, so the margin neither wraps below zero nor reaches before
    // within.from; e.g. from 0, audible from 4410 and margin 2205 give 2205, while margin 5000
    // gives 0.
    span.from = audibleFrom > within.from + margin ? audibleFrom - margin : within.from;
    span.to = std::min(audibleTo + margin, within.to);
    return span;
}

}  // namespace split
