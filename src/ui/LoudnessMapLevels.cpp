/*
 * Wraps loudness::Measure in the MeasureLevels shape that CLevelFeed runs. The returned function
 * asks for step levels only and passes the map's shape to sink.started. It passes each batch of
 * steps, reduced to their RMS, to sink.steps, and returns whether the measurement succeeded.
 */
#include "ui/LoudnessMapLevels.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "loudness/LoudnessMap.h"

namespace ui {

MeasureLevels LoudnessMapLevels()
{
    return [](const std::string& path, std::stop_token stop, const LevelSink& sink) {
        loudness::MeasureOptions options;
        // The bar shows the 10 ms levels only: no K-weighting, no
        // oversampling for the true peak.
        options.loudness = false;
        options.truePeak = false;
        // hardware_concurrency() may report 0; at least one thread is asked for.
        options.threads = std::max(1u, std::thread::hardware_concurrency());
        loudness::MeasureHooks hooks;
        hooks.stop = std::move(stop);
        hooks.started = [&sink](const loudness::LoudnessMap& shape) {
            if (sink.started)
                sink.started(shape.sampleRate, shape.samples, shape.steps.size());
        };
        // One buffer for the whole measurement, resized to each batch before its RMS values are
        // copied in.
        std::vector<float> rms;
        hooks.steps = [&sink, &rms](std::uint64_t first, std::span<const loudness::StepLevel> levels) {
            if (!sink.steps)
                return;
            rms.resize(levels.size());
            std::transform(levels.begin(), levels.end(), rms.begin(),
                           [](const loudness::StepLevel& level) { return level.rmsDb; });
            sink.steps(static_cast<std::size_t>(first), rms);
        };
        const loudness::MeasureResult result = loudness::Measure(path, options, hooks);
        return result.ok;
    };
}

}  // namespace ui
