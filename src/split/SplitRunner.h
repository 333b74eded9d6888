#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mp3/ExactCut.h"
#include "platform/Outcome.h"

namespace split {

// Splitting one or more MP3 sources into tracks, each an exact cut, as one
// undertaking: the tracks all appear, or none of them stays.

// One track: source samples [startSample, endSample), counted as a gapless
// player plays the source.
struct TrackCut {
    std::string source;
    int sampleRate = 0;
    std::uint64_t startSample = 0;
    std::uint64_t endSample = 0;
    std::string name;   // the file name inside the output folder
    std::string title;  // for the progress line
    std::vector<tags::TagText> tags;
    // The source as MeasureSource opened and scanned it, shared by all its
    // tracks so that the source is read once; nullptr opens it per track.
    std::shared_ptr<mp3::ExactSource> opened;
    // What the cut's frames go through (a change of level); may be empty.
    mp3::FrameEditor editor;
};

// What a source holds, measured as the exact cut measures it.
struct SourceShape {
    int sampleRate = 0;
    std::uint64_t samples = 0;
    std::shared_ptr<mp3::ExactSource> opened;  // for the tracks' cuts
};
// The shape, or why the source cannot be split (one line).
using SourceShapeResult = platform::Outcome<SourceShape, std::string>;
// Opens `path` and reads its frame headers once, without writing anything.
SourceShapeResult MeasureSource(const std::string& path);
// The same from `fd`, a source the caller opened and keeps open (`path`
// only names it in messages).
SourceShapeResult MeasureSource(int fd, const std::string& path);

// The exact cut's times for a sample: a decimal that maps back to exactly it.
mp3::CutTime SampleTime(std::uint64_t sample, int sampleRate);

struct SplitHooks {
    // After each track is written and checked (index from 0); the tracks
    // get their names after the last.
    std::function<void(const TrackCut&, std::size_t index, std::size_t count)> trackDone;
    // After trackDone, when the track holds frames ffmpeg plays otherwise
    // than promised: the line of mp3::DamageWarning.
    std::function<void(const TrackCut&, std::size_t index, const std::string& warning)> trackWarning;
    // Asked before each track: true ends the split, undoing it.
    std::function<bool()> stopRequested;
};

// The tracks' paths as written, or why none was kept (one line).
using SplitResult = platform::Outcome<std::vector<std::string>, std::string>;

// Writes the tracks into `outDir` (made when missing; its parent must
// exist). Before anything is written, refuses when any track's name is
// already taken there. Each track is written and checked by the exact cut
// without a name, and the tracks are named together once all are written
// (in batches, when there are very many), so that a failure or a stop leaves
// none of them, nor a folder this call made; the disk is waited for once.
SplitResult WriteTracks(const std::string& outDir, const std::vector<TrackCut>& tracks, const SplitHooks& hooks = {});

}  // namespace split
