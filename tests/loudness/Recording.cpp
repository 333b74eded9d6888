#include "Recording.h"

#include <algorithm>
#include <cmath>

#include "TestSupport.h"

namespace {

// A fixed sequence, so that a recording is the same on every run.
class Noise {
public:
    // About Gaussian, unit RMS.
    double Next()
    {
        double sum = 0.0;
        for (int i = 0; i < 4; ++i) {
            m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
            sum += double(m_state >> 11) / double(1ull << 53) - 0.5;
        }
        return sum * std::sqrt(3.0);
    }

private:
    std::uint64_t m_state = 0x2545F4914F6CDD1Dull;
};

double Amplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

}  // namespace

Recording MakeRecording(const RecordingParams& params)
{
    Recording out;
    Noise noise;
    std::vector<double> samples;
    const double floor = params.floorDb < -120.0 ? 0.0 : Amplitude(params.floorDb);
    std::uint64_t at = 0;
    for (const Segment& segment : params.segments) {
        const auto count = std::uint64_t(std::llround(segment.seconds * params.rate));
        if (segment.kind == Segment::Quiet)
            out.quiet.emplace_back(at, at + count);
        for (std::uint64_t i = 0; i < count; ++i) {
            double value = 0.0;
            const double t = double(i) / params.rate;
            if (segment.kind == Segment::Tone) {
                value = Amplitude(segment.levelDb) * std::sqrt(2.0) * std::sin(2.0 * M_PI * segment.hz * t);
            } else if (segment.kind == Segment::Speech) {
                // Syllables of 180 ms with 60 ms between them, as quiet as
                // the floor: gaps far shorter than any pause.
                const bool syllable = std::fmod(t, 0.24) < 0.18;
                value = syllable ? Amplitude(segment.levelDb) * noise.Next() : 0.0;
            }
            for (int c = 0; c < params.channels; ++c)
                samples.push_back(value * (c == 0 ? 1.0 : 0.8) + floor * noise.Next());
        }
        at += count;
    }
    out.samples = at;
    out.pcm.reserve(samples.size());
    for (const double v : samples)
        out.pcm.push_back(std::int16_t(std::clamp(std::lround(v * 32767.0), -32768l, 32767l)));
    return out;
}

Recording WriteRecording(const std::string& path, const RecordingParams& params, const std::vector<std::string>& lameArgs)
{
    Recording recording = MakeRecording(params);
    std::vector<std::string> args = lameArgs;
    // lame keeps the rate it is given (no resampling behind the test's back).
    args.insert(args.end(), {"--resample", std::to_string(params.rate / 1000.0).substr(0, 6)});
    MakeMp3(path, recording.pcm, params.rate, params.channels, args);
    return recording;
}
