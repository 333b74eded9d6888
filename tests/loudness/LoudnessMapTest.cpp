// The loudness map: the same whatever the division, in the right place,
// with figures that agree with libebur128 run over ffmpeg's decode, and
// with hooks a window can build on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include <ebur128.h>

#include "Recording.h"
#include "TestSupport.h"
#include "loudness/LoudnessMap.h"

using loudness::LoudnessMap;
using loudness::MeasureOptions;
using loudness::MeasureResult;

namespace {

// Sound, pauses and a tone, a dozen seconds: several pieces at any division.
RecordingParams Varied(int rate, int channels, double floorDb = -65.0)
{
    RecordingParams params;
    params.rate = rate;
    params.channels = channels;
    params.floorDb = floorDb;
    params.segments = {Sound(2.3), Pause(1.7), ToneOf(2.0, 1000.0, -20.0), Pause(0.6), Sound(3.1, -28.0),
                     Pause(2.2), ToneOf(1.1, 220.0, -12.0)};
    return params;
}

struct Source {
    const char* name;
    int rate;
    int channels;
    // lame's arguments; empty for an encoder that is not lame (below).
    std::vector<std::string> lameArgs;
    const char* ffmpegEncoder;  // "libmp3lame", "libshine" or nullptr
};

std::ostream& operator<<(std::ostream& os, const Source& s)
{
    return os << s.name;
}

// The song `source` describes, made in `dir`.
std::string MakeSource(const TempDir& dir, const Source& source)
{
    const std::string path = dir / (std::string(source.name) + ".mp3");
    const RecordingParams params = Varied(source.rate, source.channels);
    if (!source.ffmpegEncoder) {
        WriteRecording(path, params, source.lameArgs);
        return path;
    }
    const Recording recording = MakeRecording(params);
    const std::string wav = dir / "source.wav";
    WriteWav(wav, recording.pcm, params.rate, params.channels);
    std::string err;
    EXPECT_EQ(RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(wav) + " -c:a " + source.ffmpegEncoder +
                             " -b:a 128k " + ShellQuote(path),
                         nullptr, &err),
              0)
        << err;
    return path;
}

MeasureResult MeasureWith(const std::string& path, unsigned threads, unsigned grainsPerPiece)
{
    MeasureOptions options;
    options.threads = threads;
    options.grainsPerPiece = grainsPerPiece;
    return loudness::Measure(path, options);
}

class Division : public ::testing::TestWithParam<Source> {};

// One piece on one thread is the reference; every other division, even
// pieces of one 100 ms grain starting a decode each, must give it again.
TEST_P(Division, GivesTheSameMap)
{
    TempDir dir;
    const std::string path = MakeSource(dir, GetParam());
    const MeasureResult whole = MeasureWith(path, 1, 1000000);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_GT(whole.map.steps.size(), 1000u);
    struct Cut {
        unsigned threads, grains;
    };
    for (const Cut cut : {Cut{2, 0}, Cut{1, 1}, Cut{2, 1}, Cut{2, 3}, Cut{3, 7}, Cut{2, 29}}) {
        SCOPED_TRACE(::testing::Message() << cut.threads << " threads, pieces of " << cut.grains << " grains");
        const MeasureResult divided = MeasureWith(path, cut.threads, cut.grains);
        ASSERT_TRUE(divided.ok) << divided.error;
        ASSERT_EQ(divided.map.steps.size(), whole.map.steps.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t i = 0; i < whole.map.steps.size(); ++i) {
            if (std::memcmp(&divided.map.steps[i], &whole.map.steps[i], sizeof(loudness::StepLevel)) != 0 &&
                differ++ == 0)
                first = i;
        }
        EXPECT_EQ(differ, 0u) << "steps differ, the first at " << first;
        EXPECT_EQ(divided.map.loudness.samplePeak, whole.map.loudness.samplePeak);
        EXPECT_EQ(divided.map.loudness.truePeak, whole.map.loudness.truePeak);
        EXPECT_NEAR(divided.map.loudness.integratedLufs, whole.map.loudness.integratedLufs, 1e-6);
        EXPECT_NEAR(divided.map.loudness.rangeLu, whole.map.loudness.rangeLu, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Division,
    ::testing::Values(Source{"vbr_stereo_44k", 44100, 2, {"-V", "2"}, nullptr},
                      // MPEG-2 mono at a low rate: the reservoir reaches back
                      // several frames, and libmpg123's mono synthesis rounds
                      // by the place its filter stands in.
                      Source{"cbr_mono_22k", 22050, 1, {"-b", "32", "-m", "m"}, nullptr},
                      Source{"mpeg25_mono_8k", 8000, 1, {"-b", "16", "-m", "m"}, nullptr},
                      Source{"crc_stereo_48k", 48000, 2, {"-b", "160", "-p"}, nullptr},
                      Source{"mono_44k", 44100, 1, {"-b", "64", "-m", "m"}, nullptr},
                      // Files nobody here encoded with lame's front end.
                      Source{"ffmpeg_lame", 44100, 2, {}, "libmp3lame"},
                      Source{"ffmpeg_shine", 44100, 2, {}, "libshine"}),
    [](const auto& row) { return std::string(row.param.name); });

// Levels where the recording has them, and the sound where it starts:
// the map counts samples as the exact cut does, encoder delay trimmed.
TEST(LoudnessMap, LevelsAndPlacesMatchTheRecording)
{
    TempDir dir;
    const std::string path = dir / "song.mp3";
    const RecordingParams params = Varied(44100, 2);
    const Recording recording = WriteRecording(path, params);
    const MeasureResult measured = loudness::Measure(path);
    ASSERT_TRUE(measured.ok) << measured.error;
    const LoudnessMap& map = measured.map;
    EXPECT_EQ(map.samples, recording.samples);
    EXPECT_EQ(map.steps.size(), (recording.samples * 100 + 44099) / 44100);
    // The 1 kHz tone at -20 dBFS in one channel and 0.8 of it in the other.
    const double toneDb = -20.0 + 10.0 * std::log10((1.0 + 0.64) / 2.0);
    const std::uint64_t toneFrom = map.StepOf(recording.quiet[0].second) + 10;
    for (std::uint64_t step = toneFrom; step < toneFrom + 150; ++step) {
        EXPECT_NEAR(map.steps[step].rmsDb, toneDb, 0.3) << "step " << step;
        // The peak is the louder channel's: the sine's crest, 3 dB over its RMS.
        EXPECT_NEAR(map.steps[step].peakDb, -20.0 + 3.01, 0.3) << "step " << step;
    }
    // Each pause is quiet from its start to its end, give or take the two
    // steps the encoder smears a sound edge over; the sound is back at once.
    for (const auto& [from, to] : recording.quiet) {
        for (std::uint64_t step = map.StepOf(from) + 3; step + 3 < map.StepOf(to); ++step)
            EXPECT_LT(map.steps[step].rmsDb, -55.0) << "step " << step;
        // (Speech has gaps of its own: the loudest of a few steps counts.)
        auto loudest = [&map](std::uint64_t first, std::uint64_t end) {
            float level = loudness::kSilenceDb;
            for (std::uint64_t step = first; step < end; ++step)
                level = std::max(level, map.steps[step].rmsDb);
            return level;
        };
        EXPECT_GT(loudest(map.StepOf(to) + 1, map.StepOf(to) + 3), -35.0) << "after the pause ending at " << to;
        EXPECT_GT(loudest(map.StepOf(from) - 8, map.StepOf(from) - 1), -35.0) << "before the pause at " << from;
    }
}

// The PCM ffmpeg decodes, as floats.
std::vector<float> FfmpegFloats(const std::string& path)
{
    std::string out, err;
    EXPECT_EQ(RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(path) + " -f f32le -", &out, &err), 0) << err;
    std::vector<float> samples(out.size() / sizeof(float));
    std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
    return samples;
}

struct EbuState {
    ebur128_state* state = nullptr;
    EbuState(int channels, int rate, const std::vector<float>& samples)
        : state(ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    {
        ebur128_add_frames_float(state, samples.data(), samples.size() / std::size_t(channels));
    }
    ~EbuState() { ebur128_destroy(&state); }
    double TruePeak(int channels) const
    {
        double peak = 0.0;
        for (int c = 0; c < channels; ++c) {
            double v = 0.0;
            ebur128_true_peak(state, unsigned(c), &v);
            peak = std::max(peak, v);
        }
        return peak;
    }
};

// The figures are libebur128's: run in one piece over ffmpeg's decode (an
// independent decoder) it agrees, song by song and for an album.
TEST(LoudnessMap, AgreesWithLibebur128OverFfmpegsDecode)
{
    TempDir dir;
    RecordingParams loud = Varied(44100, 2);
    RecordingParams quiet = Varied(44100, 2);
    for (Segment& s : quiet.segments)
        s.levelDb -= 14.0;
    const std::string loudPath = dir / "loud.mp3", quietPath = dir / "quiet.mp3";
    WriteRecording(loudPath, loud);
    WriteRecording(quietPath, quiet);
    const MeasureResult a = MeasureWith(loudPath, 2, 3), b = MeasureWith(quietPath, 2, 0);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EbuState refA(2, 44100, FfmpegFloats(loudPath)), refB(2, 44100, FfmpegFloats(quietPath));
    double expected = 0.0;
    ASSERT_EQ(ebur128_loudness_global(refA.state, &expected), EBUR128_SUCCESS);
    EXPECT_NEAR(a.map.loudness.integratedLufs, expected, 0.01);
    EXPECT_NEAR(a.map.loudness.TruePeakDbtp(), 20.0 * std::log10(refA.TruePeak(2)), 0.05);
    double samplePeak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0.0;
        ebur128_sample_peak(refA.state, c, &v);
        samplePeak = std::max(samplePeak, v);
    }
    EXPECT_NEAR(a.map.loudness.SamplePeakDbfs(), 20.0 * std::log10(samplePeak), 0.01);

    // An album's blocks pass the gates together: not the mean of its songs.
    ebur128_state* both[] = {refA.state, refB.state};
    ASSERT_EQ(ebur128_loudness_global_multiple(both, 2, &expected), EBUR128_SUCCESS);
    const LoudnessMap* songs[] = {&a.map, &b.map};
    const loudness::Loudness album = loudness::GateTogether(songs);
    EXPECT_NEAR(album.integratedLufs, expected, 0.01);
    EXPECT_GT(std::fabs(album.integratedLufs - (a.map.loudness.integratedLufs + b.map.loudness.integratedLufs) / 2),
              0.5);
    EXPECT_EQ(album.truePeak, a.map.loudness.truePeak);
    // One song alone is its own album.
    const LoudnessMap* one[] = {&a.map};
    EXPECT_EQ(loudness::GateTogether(one).integratedLufs, a.map.loudness.integratedLufs);
    EXPECT_EQ(loudness::GateTogether(one).rangeLu, a.map.loudness.rangeLu);
}

// What a window drawing the map while it is measured relies on.
TEST(LoudnessMap, HooksDeliverEveryStepOnceAndStopOnRequest)
{
    TempDir dir;
    const std::string path = dir / "song.mp3";
    WriteRecording(path, Varied(44100, 2));
    std::mutex mutex;  // the hooks are serialised; this checks that they are
    std::vector<int> delivered;
    int started = 0;
    std::uint64_t lastDone = 0, total = 0;
    bool overlapped = false;
    loudness::MeasureHooks hooks;
    hooks.started = [&](const LoudnessMap& shape) {
        ++started;
        delivered.assign(shape.steps.size(), 0);
        total = shape.samples;
    };
    hooks.steps = [&](std::uint64_t first, std::span<const loudness::StepLevel> levels) {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        overlapped = overlapped || !lock.owns_lock();
        for (std::size_t i = 0; i < levels.size(); ++i)
            ++delivered.at(first + i);
    };
    hooks.progress = [&](const loudness::Progress& progress) {
        EXPECT_GE(progress.samplesDone, lastDone);
        EXPECT_EQ(progress.samplesTotal, total);
        lastDone = progress.samplesDone;
    };
    MeasureOptions options;
    options.threads = 2;
    options.grainsPerPiece = 7;
    const MeasureResult measured = loudness::Measure(path, options, hooks);
    ASSERT_TRUE(measured.ok) << measured.error;
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(std::set<int>(delivered.begin(), delivered.end()), std::set<int>{1});
    EXPECT_EQ(lastDone, total);

    std::stop_source stop;
    loudness::MeasureHooks stopping;
    stopping.stop = stop.get_token();
    std::uint64_t doneWhenStopped = 0;
    stopping.progress = [&](const loudness::Progress& progress) {
        doneWhenStopped = progress.samplesDone;
        stop.request_stop();
    };
    const MeasureResult stopped = loudness::Measure(path, options, stopping);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.ok);
    EXPECT_LT(doneWhenStopped, total / 2);
}

TEST(LoudnessMap, RefusesWhatItCannotMeasureInOneLine)
{
    TempDir dir;
    WriteBytes(dir / "text.mp3", std::string("not audio at all\n"));
    const std::string wav = dir / "layer2.mp2";
    WriteWav(dir / "tone.wav", MakeTonePcm({}), 44100, 2);
    ASSERT_EQ(RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(dir / "tone.wav") + " -c:a mp2 -f mp2 " +
                         ShellQuote(wav)),
              0);
    for (const std::string& path : {dir / "text.mp3", wav, dir / "missing.mp3"}) {
        const MeasureResult result = loudness::Measure(path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_FALSE(result.error.empty()) << path;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    }
}

}  // namespace
