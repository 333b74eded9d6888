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

// Parts of songs, measured on their maps: source samples [from, to) of
// `map`, as a cut counts them.
struct SongPart {
    const loudness::LoudnessMap* map = nullptr;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
// The loudness of the parts gated together (the map's 400 ms blocks that lie
// within them), and as their true peak the largest of their songs' whole
// true peaks: the map keeps no true peak per part, so a normalisation of a
// part never passes its limit, though it may stay further below it.
MeasuredLoudness PartFigures(std::span<const SongPart> parts);
// The largest decoded sample of the parts (linear), from the map's 10 ms steps.
double PartSamplePeak(std::span<const SongPart> parts);

// The whole steps that bring `song` nearest to `targetLufs`, lowered where
// needed so that its true peak stays at or below `truePeakLimitDb` dBTP.
struct NormalizePlan {
    int steps = 0;
    int asked = 0;             // the nearest steps, before the peak's limit
    bool peakLimited = false;  // lowered for the true peak
};
NormalizePlan PlanNormalize(const MeasuredLoudness& song, double targetLufs, double truePeakLimitDb);

}  // namespace gain
