/*
 * Measures songs and parts of songs with the loudness map, and plans a normalisation from the
 * figures. Whole songs are decoded through mp3::ExactSource on the opened descriptor. Parts are
 * not decoded again but read off maps already made: their 400 ms gating blocks give the loudness
 * and their 10 ms steps give the sample peak.
 */
#include "gain/SongLoudness.h"

#include <algorithm>
#include <cmath>

#include "loudness/Gating.h"

#include "gain/GainSteps.h"
#include "gain/WholeFile.h"
#include "mp3/ExactCut.h"

namespace gain {

namespace {

std::optional<loudness::LoudnessMap> Measured(const OpenedSource& source, const loudness::MeasureOptions& options,
                                              std::string& error)
{
    mp3::ExactCutResult failure;
    const auto exact = mp3::ExactSource::Open(source.fd.Get(), source.path, failure);
    if (!exact) {
        error = failure.message;
        return std::nullopt;
    }
    loudness::MeasureResult measured = loudness::Measure(*exact, options);
    if (!measured.ok) {
        // An empty error from the measurer still yields a one-line reason naming the file.
        error = measured.error.empty() ? source.path + ": the measuring stopped" : measured.error;
        return std::nullopt;
    }
    return std::move(measured.map);
}

}  // namespace

std::optional<loudness::LoudnessMap> MeasureSong(const OpenedSource& source, std::string& error)
{
    auto map = Measured(source, {}, error);
    // A non-finite integrated loudness means every block fell below the absolute gate.
    if (map && !std::isfinite(map->loudness.integratedLufs)) {
        error = source.path + " is too quiet to measure (all of it below -70 LUFS)";
        return std::nullopt;
    }
    return map;
}

std::optional<double> MeasureSamplePeak(const OpenedSource& source, std::string& error)
{
    loudness::MeasureOptions options;
    options.loudness = false;
    options.truePeak = false;
    const auto map = Measured(source, options, error);
    if (!map)
        return std::nullopt;
    return map->loudness.samplePeak;
}

MeasuredLoudness FiguresOf(const loudness::LoudnessMap& map)
{
    return {map.loudness.integratedLufs, map.loudness.truePeak};
}

MeasuredLoudness AlbumFigures(std::span<const loudness::LoudnessMap* const> songs)
{
    const loudness::Loudness album = loudness::GateTogether(songs);
    return {album.integratedLufs, album.truePeak};
}

MeasuredLoudness PartFigures(std::span<const SongPart> parts)
{
    std::vector<std::vector<double>> blocks;
    MeasuredLoudness figures;
    for (const SongPart& part : parts) {
        const loudness::LoudnessMap& map = *part.map;
        // Block j spans the 100 ms blocks [j, j + 4) (libebur128's hop).
        const std::uint64_t hop = std::uint64_t(map.sampleRate + 5) / 10;
        const std::uint64_t first = (part.from + hop - 1) / hop;
        std::vector<double> inside;
        for (std::uint64_t j = first; (j + 4) * hop <= part.to && j < map.gating.momentary.size(); ++j)
            inside.push_back(map.gating.momentary[std::size_t(j)]);
        blocks.push_back(std::move(inside));
        figures.truePeak = std::max(figures.truePeak, map.loudness.truePeak);
    }
    std::vector<const std::vector<double>*> all;
    for (const auto& b : blocks)
        all.push_back(&b);
    figures.lufs = loudness::IntegratedLoudness(all);
    return figures;
}

double PartSamplePeak(std::span<const SongPart> parts)
{
    float peakDb = loudness::kSilenceDb;
    for (const SongPart& part : parts) {
        const loudness::LoudnessMap& map = *part.map;
        // Empty parts and maps without steps add nothing.
        if (part.to <= part.from || map.steps.empty())
            continue;
        const std::uint64_t last = std::min<std::uint64_t>(map.StepOf(part.to - 1), map.steps.size() - 1);
        for (std::uint64_t k = map.StepOf(part.from); k <= last; ++k)
            peakDb = std::max(peakDb, map.steps[std::size_t(k)].peakDb);
    }
    // With no step above silence the result is 0.0; otherwise dB turns to linear, so -6 dB gives
    // about 0.501.
    return peakDb <= loudness::kSilenceDb ? 0.0 : std::pow(10.0, peakDb / 20.0);
}

NormalizePlan PlanNormalize(const MeasuredLoudness& song, double targetLufs, double truePeakLimitDb)
{
    NormalizePlan plan;
    plan.asked = StepsForDb(targetLufs - song.lufs);
    plan.steps = plan.asked;
    // A true peak of zero or less sets no limit.
    if (song.truePeak > 0) {
        // peak · 2^(k/4) ≤ 10^(limit/20), in whole steps.
        const double room = truePeakLimitDb / 20.0 * std::log2(10.0) - std::log2(song.truePeak);
        const int most = static_cast<int>(std::floor(4 * room + 1e-9));
        if (plan.steps > most) {
            plan.steps = most;
            plan.peakLimited = true;
        }
    }
    return plan;
}

}  // namespace gain
