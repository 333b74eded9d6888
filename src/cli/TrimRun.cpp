// --trim-silence on a single cut: the cut narrowed to its audible part.

#include <cstdio>

#include "cli/Measuring.h"
#include "cli/PauseModes.h"
#include "platform/Format.h"
#include "split/PausePlan.h"
#include "split/SplitRunner.h"

namespace cli {

std::string TrimToAudible(mp3::ExactSource& source, mp3::ExactCutRequest& request, const PauseOptions& options,
                          std::string& note)
{
    loudness::MeasureOptions levels;
    // Only the level map is needed to find the audible span, so loudness and true-peak measuring
    // are switched off.
    levels.loudness = false;
    levels.truePeak = false;
    const loudness::MeasureResult measured = MeasureForCommand(source, levels);
    // A stop during measuring is reported ahead of any other error, and nothing is written.
    if (measured.stopped)
        return "stopped; nothing was written";
    if (!measured.ok)
        return measured.error;
    const loudness::LoudnessMap& map = measured.map;
    const int rate = map.sampleRate;
    const std::uint64_t from = request.start.ToSample(rate);
    const std::uint64_t to = request.end.ToSample(rate);
    if (from >= to || to > map.samples)
        return "";  // the cut itself says what is wrong with the times
    std::string chosen;
    const float threshold = ThresholdFor(map, options, &chosen);
    // The margin in samples is truncated; at 44100 Hz, 0.2 s gives 8820 samples on each side.
    const std::uint64_t margin = std::uint64_t(kTrimMarginSeconds * rate);
    const auto span = split::AudibleSpan(map, {from, to}, threshold, margin);
    if (!span)
        return "nothing from " + platform::ClockText(from, rate) + " to " + platform::ClockText(to, rate) + " in " +
               request.input + " reaches " + ThresholdText(threshold, !options.thresholdDb) +
               "; try --threshold";
    // The request changes only here, after a span was found, so every earlier return leaves start
    // and end as given.
    request.start = split::SampleTime(span->from, rate);
    request.end = split::SampleTime(span->to, rate);
    char margins[32];
    std::snprintf(margins, sizeof margins, "%.1f s", kTrimMarginSeconds);
    note = "trimmed to " + platform::ClockText(span->from, rate) + " - " + platform::ClockText(span->to, rate) +
           " (audio above " + ThresholdText(threshold, !options.thresholdDb) + ", with " + margins +
           " of margin)";
    if (!chosen.empty())
        note = chosen + "; " + note;
    return "";
}

}  // namespace cli
