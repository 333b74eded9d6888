#pragma once

// Recordings the tests lay out themselves, so that they know where every
// pause lies to the sample: tones and speech-like bursts of noise over a
// noise floor, written as PCM and encoded with lame.

#include <cstdint>
#include <string>
#include <vector>

struct Segment {
    enum Kind { Tone, Speech, Quiet };
    Kind kind = Tone;
    double seconds = 1.0;
    double levelDb = -20.0;  // RMS in dBFS (Tone, Speech)
    double hz = 440.0;       // Tone
};

struct RecordingParams {
    int rate = 44100;
    int channels = 2;
    // RMS of the noise under everything, in dBFS; below -120: none (the
    // quiet segments are then digital silence).
    double floorDb = -65.0;
    std::vector<Segment> segments;
};

struct Recording {
    std::vector<std::int16_t> pcm;  // interleaved
    std::uint64_t samples = 0;      // per channel
    // The samples of each Quiet segment, [first, second).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> quiet;
};

Recording MakeRecording(const RecordingParams& params);

// The recording encoded at `path` (lame -V 2 unless told otherwise).
Recording WriteRecording(const std::string& path, const RecordingParams& params,
                         const std::vector<std::string>& lameArgs = {"-V", "2"});

// Shorthands: speech-like sound for `seconds`, then a pause.
inline Segment Sound(double seconds, double levelDb = -20.0)
{
    return {Segment::Speech, seconds, levelDb, 0.0};
}
inline Segment ToneOf(double seconds, double hz, double levelDb = -20.0)
{
    return {Segment::Tone, seconds, levelDb, hz};
}
inline Segment Pause(double seconds)
{
    return {Segment::Quiet, seconds, 0.0, 0.0};
}
