#pragma once

// The loudness map of a song: how loud every 10 ms of it is, and its
// loudness as EBU R128 measures it, from one pass over the decoded audio.
//
// The song is decoded by libmpg123 as 32-bit float samples (not clipped:
// a loud master's peaks may lie above full scale, as the decoder makes
// them) and counted as the exact cut counts it (mp3/ExactCut.h): sample 0
// of the map is sample 0 of a cut, so a place found in the map can be cut
// exactly. A long song is decoded in pieces on several threads; each piece
// decodes a few frames before its start (as a cut's lead-in does) and warms
// the loudness filter on the second before it, so that the result does not
// depend on how the song was divided (see "The same whatever the division").
//
// Units: levels in dBFS (0 dBFS = a full-scale sample, 1.0), loudness in
// LUFS, loudness range in LU, true peak in dBTP; linear peaks with 1.0 as
// full scale. Times are sample counts per channel at the song's own rate.
//
// Memory: the result holds 8 bytes per 10 ms step (2.9 MB an hour) and
// 16 bytes per 100 ms gating block (0.6 MB an hour); measuring adds about
// 2 MB per thread, whatever the song's length. A 10-hour recording is
// measured in well under 64 MB in all.
//
// Threads: Measure() may be called on any thread, for several songs at
// once; it blocks until the song is measured, stopped, or has failed. The
// result is a plain value. The functions below it are pure.
//
// The same whatever the division: the 10 ms levels and the sample and true
// peaks are the same bit for bit whatever the number of threads and however
// the song is cut into pieces. The integrated loudness and loudness range
// agree within 0.001 LU (in practice to about 1e-9 LU): the loudness
// filter is a recursive one, and one warmed on a second of audio ends up equal to
// one that ran from the song's start only up to the rounding of its last
// bits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace mp3 {
class ExactSource;
}

namespace loudness {

// The map's resolution: step k covers samples
// [StepStart(k, rate), StepStart(k + 1, rate)), exactly, with no drift, at
// any rate (at 22,050 Hz steps are 220 or 221 samples long).
constexpr int kStepsPerSecond = 100;
constexpr std::uint64_t StepStart(std::uint64_t step, int sampleRate)
{
    return step * std::uint64_t(sampleRate) / kStepsPerSecond;
}
// The step that holds `sample`: the last step starting at or before it.
constexpr std::uint64_t StepOf(std::uint64_t sample, int sampleRate)
{
    return (sample * kStepsPerSecond + kStepsPerSecond - 1) / std::uint64_t(sampleRate);
}

// What a step of digital silence (every sample 0) reads, for peak and RMS
// alike. Nothing else reads as low: one least-significant bit of 16-bit
// audio in one 10 ms step is above -117 dBFS.
constexpr float kSilenceDb = -120.0f;

// One 10 ms step: its largest sample and its root mean square, over all
// channels (the RMS is that of every channel's samples together), in dBFS.
struct StepLevel {
    float peakDb = kSilenceDb;
    float rmsDb = kSilenceDb;
};

// dBFS of a linear level (1.0 = full scale); kSilenceDb at or below its own
// linear value, never -inf.
float LevelDb(double linear);

// The EBU R128 figures of a song (or of several gated together).
// A figure that cannot be measured (all of the audio below the -70 LUFS
// gate, or too short for one 400 ms block or one 3 s window) is -inf for
// loudness, 0 for the range.
struct Loudness {
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double rangeLu = 0.0;
    double samplePeak = 0.0;  // linear, the largest |sample| of any channel
    double truePeak = 0.0;    // linear, 4x oversampled, as libebur128 measures it; 0 when not measured
    double SamplePeakDbfs() const { return 20.0 * std::log10(samplePeak); }
    double TruePeakDbtp() const { return 20.0 * std::log10(truePeak); }
};

// The K-weighted energies behind the integrated loudness and the range, kept
// so that several songs can be gated together (an album) without measuring
// them again: one mean square per 400 ms block, every 100 ms, and one per
// 3 s window, every 100 ms, as libebur128 computes them.
struct GatingBlocks {
    std::vector<double> momentary;  // 400 ms blocks
    std::vector<double> shortTerm;  // 3 s windows
};

// A measured song.
struct LoudnessMap {
    int sampleRate = 0;
    int channels = 0;
    std::uint64_t samples = 0;      // the song's length, as the exact cut counts it
    std::vector<StepLevel> steps;   // StepOf(samples - 1) + 1 of them; the last may be short
    Loudness loudness;              // of the whole song
    GatingBlocks gating;            // empty when MeasureOptions::loudness is false

    // The first sample of step k, and the step that holds a sample.
    std::uint64_t StepStart(std::uint64_t step) const { return loudness::StepStart(step, sampleRate); }
    std::uint64_t StepOf(std::uint64_t sample) const { return loudness::StepOf(sample, sampleRate); }
};

// Several songs' (or tracks') loudness gated together as one programme, as
// an album's is: all their blocks pass the gates together, so the result is
// not an average of their figures. Peaks are the largest of theirs.
Loudness GateTogether(std::span<const LoudnessMap* const> songs);

// How far a measurement has come, for a progress line or bar.
struct Progress {
    std::uint64_t samplesDone = 0;   // measured so far, in all pieces
    std::uint64_t samplesTotal = 0;
    double secondsElapsed = 0.0;     // since Measure() was called
    double Fraction() const { return samplesTotal ? double(samplesDone) / double(samplesTotal) : 0.0; }
    // Estimated from the rate so far; negative until there is one.
    double SecondsLeft() const;
};

// What a caller learns while a song is measured. Every hook is called on one
// of the measuring threads, never two at once (they are serialised), and
// must return quickly: the measuring waits for it. Any hook may be empty.
struct MeasureHooks {
    // Once, before any other hook: the song's shape, with `steps` sized and
    // every step at kSilenceDb, so that a caller can lay out its copy.
    std::function<void(const LoudnessMap& shape)> started;
    // Each time a run of steps is final: steps [firstStep, firstStep +
    // levels.size()), in no particular order; every step is delivered once.
    // The span is valid only during the call.
    std::function<void(std::uint64_t firstStep, std::span<const StepLevel> levels)> steps;
    // After every piece of about a second of audio, and once at the end.
    std::function<void(const Progress&)> progress;
    // Stops the measuring soon when requested (each thread looks after
    // every second of audio it measures: a few milliseconds of work);
    // Measure() then returns with `stopped` set.
    std::stop_token stop;
};

struct MeasureOptions {
    // Measuring threads; 0 takes one per core.
    unsigned threads = 0;
    // The integrated loudness and range (a K-weighting filter per channel:
    // a few per cent of the time); false leaves `loudness` at its defaults
    // but for the sample peak, and `gating` empty.
    bool loudness = true;
    // The true peak (4x oversampling: as much work again as the decoding);
    // false leaves it 0.
    bool truePeak = true;
    // How the song is divided into pieces, in units of the alignment grain
    // (100 ms at most rates, 44 s at 11,025 Hz: pieces start where both a
    // 10 ms step and a 100 ms block start). 0 chooses by length and thread
    // count. Tests use it to show that the result does not depend on it.
    unsigned grainsPerPiece = 0;
};

struct MeasureResult {
    bool ok = false;
    bool stopped = false;   // the stop token was used; `map` is incomplete
    std::string error;      // one line, when !ok and !stopped
    LoudnessMap map;
};

// Measures the MP3 at `path`. Fails (one line) when it is not a layer III
// stream the exact cut can read, or it cannot be decoded to its end.
MeasureResult Measure(const std::string& path, const MeasureOptions& options = {}, const MeasureHooks& hooks = {});

// The same for a source already opened for cutting, so that a split reads
// the source's frames once for its map and all of its cuts. The source is
// used on the calling thread only (the measuring threads decode through its
// descriptor, never through the object).
MeasureResult Measure(mp3::ExactSource& source, const MeasureOptions& options = {}, const MeasureHooks& hooks = {});

}  // namespace loudness
