#pragma once

#include <optional>
#include <span>
#include <string>

#include "loudness/LoudnessMap.h"

namespace gain {
struct OpenedSource;
}

namespace gain {

// ReplayGain 2.0's reference level: a track gain brings a song there.
inline constexpr double kReferenceLufs = -18.0;

// A song's (or an album's) loudness as the tags and the normalisation need it.
struct MeasuredLoudness {
    double lufs = 0;       // integrated, EBU R128
    double truePeak = 0;   // linear, 1.0 = full scale
};

// Measures the opened song with the loudness map, through its descriptor:
// its integrated loudness and true peak. On failure (or a song too quiet to
// measure) the one-line reason.
std::optional<loudness::LoudnessMap> MeasureSong(const OpenedSource& source, std::string& error);
// Its decoded sample peak alone (linear), which is quicker.
std::optional<double> MeasureSamplePeak(const OpenedSource& source, std::string& error);

MeasuredLoudness FiguresOf(const loudness::LoudnessMap& map);
// Several songs gated together, as one album.
MeasuredLoudness AlbumFigures(std::span<const loudness::LoudnessMap* const> songs);

// The whole steps that bring `song` nearest to `targetLufs`, lowered where
// needed so that its true peak stays at or below `truePeakLimitDb` dBTP.
struct NormalizePlan {
    int steps = 0;
    int asked = 0;             // the nearest steps, before the peak's limit
    bool peakLimited = false;  // lowered for the true peak
};
NormalizePlan PlanNormalize(const MeasuredLoudness& song, double targetLufs, double truePeakLimitDb);

}  // namespace gain
