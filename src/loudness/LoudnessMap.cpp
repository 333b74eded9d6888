/*
 * Measures an MP3's played samples: peak and RMS per step, sample and true peak, and EBU R128
 * loudness and range. The samples are split into pieces that worker threads decode and measure in
 * parallel. Each piece but the first first feeds a lead-in to the loudness filter only. Its
 * PieceMeter then writes the piece's own steps and 100 ms block energies into the shared map, and
 * reports finished steps and progress through the hooks under one mutex. After the threads join,
 * the 100 ms energies are averaged into 400 ms blocks and 3 s windows in a fixed order and gated,
 * so the figures do not depend on how the audio was split.
 */
#include "loudness/LoudnessMap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

#include <ebur128.h>

#include "decode/StreamDecoder.h"
#include "loudness/Gating.h"
#include "mp3/ExactCut.h"

namespace loudness {

float LevelDb(double linear)
{
    static const double silence = std::pow(10.0, double(kSilenceDb) / 20.0);
    // Anything at or below the silence level, 0 included (which would give -inf), reads exactly as
    // kSilenceDb.
    return linear <= silence ? kSilenceDb : float(20.0 * std::log10(linear));
}

double Progress::SecondsLeft() const
{
    if (samplesDone == 0 || secondsElapsed <= 0.0)
        return -1.0;
    // This scales the time spent by what is left over what is done. 10 s spent on 1M of 4M samples
    // leaves 30 s; -1 means there is no estimate yet.
    return secondsElapsed * double(samplesTotal - std::min(samplesDone, samplesTotal)) / double(samplesDone);
}

// Peaks are the largest over the songs. Loudness and range come from all songs' blocks gated as
// one set, not from each song's figure.
Loudness GateTogether(std::span<const LoudnessMap* const> songs)
{
    std::vector<const std::vector<double>*> blocks, windows;
    Loudness out;
    for (const LoudnessMap* song : songs) {
        blocks.push_back(&song->gating.momentary);
        windows.push_back(&song->gating.shortTerm);
        out.samplePeak = std::max(out.samplePeak, song->loudness.samplePeak);
        out.truePeak = std::max(out.truePeak, song->loudness.truePeak);
    }
    out.integratedLufs = IntegratedLoudness(blocks);
    out.rangeLu = LoudnessRange(windows);
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// 100 ms as libebur128 counts it: its blocks and windows are made of these.
std::uint64_t BlockSamples(int rate)
{
    // This rounds to the nearest sample: 44,100 Hz gives 4,410, and 11,025 Hz gives 1,103.
    return std::uint64_t(rate + 5) / 10;
}

// Pieces start where a 10 ms step and a 100 ms block both start.
std::uint64_t Grain(int rate)
{
    // stepPeriod is the fewest samples that hold a whole number of steps. At 11,025 Hz with 10 ms
    // steps it is 441, so the grain is lcm(1103, 441) = 486,423 samples.
    const std::uint64_t stepPeriod = std::uint64_t(rate) / std::gcd(std::uint64_t(rate), std::uint64_t(kStepsPerSecond));
    return std::lcm(BlockSamples(rate), stepPeriod);
}

// The loudness filter of each piece but the first runs on this much audio
// before the piece, so that it reaches the piece as a run from the start
// would (up to its last bits).
constexpr std::uint64_t kWarmBlocks = 10;

// A piece: played samples [start, end), decoded from `runs`, measured after
// the filter has run from `warmStart`.
struct Piece {
    std::uint64_t warmStart = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    mp3::DecodeRuns runs;
};

// What the measuring threads share: the result they fill (each piece its
// own steps and blocks), the hooks, and how far they have come.
struct Shared {
    // The source's descriptor and path are taken once and shared by every meter, and the clock
    // starts for the progress estimate.
    Shared(const MeasureOptions& options_, const MeasureHooks& hooks_, const mp3::ExactSource& source, LoudnessMap& map_,
           std::vector<double>& blockEnergies_)
        : options(options_), hooks(hooks_), fd(source.Descriptor()), path(source.Path()), map(map_),
          blockEnergies(blockEnergies_), begun(Clock::now())
    {
    }
    const MeasureOptions& options;
    const MeasureHooks& hooks;
    int fd = -1;
    std::string path;
    LoudnessMap& map;
    std::vector<double>& blockEnergies;  // per 100 ms block
    Clock::time_point begun;

    std::mutex mutex;  // serialises the hooks, and guards what follows
    std::uint64_t samplesDone = 0;
    std::string error;
    double samplePeak = 0.0;
    double truePeak = 0.0;

    // Stopping reads this without the lock, so a failure in one thread stops the others at their
    // next chunk or piece.
    std::atomic<bool> givingUp{false};

    bool Stopping() const { return givingUp.load(std::memory_order_relaxed) || hooks.stop.stop_requested(); }
    // Only the first reason is kept; the failures that follow it are dropped.
    void Fail(std::string why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (error.empty())
            error = std::move(why);
        givingUp = true;
    }
};

// Owns the libebur128 state and destroys it with the meter, on every return from Run.
struct EbuState {
    ebur128_state* state = nullptr;
    ~EbuState()
    {
        if (state)
            ebur128_destroy(&state);
    }
};

// Measures one piece: decodes it (and its lead-in), and fills its steps
// and 100 ms blocks in the shared map.
class PieceMeter {
public:
    // Playing starts at the lead-in, while m_step and m_delivered start at the piece's first step.
    // So the hooks only ever see steps this piece owns.
    PieceMeter(Shared& shared, const Piece& piece)
        : m_shared(shared), m_piece(piece), m_rate(shared.map.sampleRate), m_channels(shared.map.channels),
          m_block(BlockSamples(m_rate)), m_played(piece.warmStart), m_step(StepOf(piece.start, m_rate)),
          m_delivered(m_step)
    {
    }

    void Run()
    {
        const MeasureOptions& options = m_shared.options;
        if (options.loudness || options.truePeak) {
            // Mode M gives the 100 ms windows that EndBlock reads. With neither loudness nor true
            // peak asked for, no filter runs and only step levels and the sample peak are
            // measured.
            const int mode = EBUR128_MODE_M | (options.truePeak ? EBUR128_MODE_TRUE_PEAK : 0);
            m_ebu.state = ebur128_init(unsigned(m_channels), unsigned(m_rate), mode);
            if (!m_ebu.state)
                return m_shared.Fail("out of memory for the loudness filter");
        }
        decode::StreamDecoder::Options decode;
        // Without gapless trimming and with the Info frame decoded as audio, raw positions count
        // every decoded sample. ConsumeRaw picks the played ones by the runs' own bounds.
        decode.gapless = false;
        decode.infoFrameIsAudio = true;
        decode.floatSamples = true;
        const auto reader = decode::StreamDecoder::Open(m_shared.fd, m_piece.runs.runs, decode, m_piece.runs.head);
        // Steps and blocks are indexed with the map's rate and channels, so a stream that decodes
        // to any other format is refused.
        if (!reader || reader->Rate() != m_rate || reader->Channels() != m_channels)
            return m_shared.Fail(m_shared.path + ": the audio does not decode");
        // About 93 ms at 44.1 kHz: small enough to stop soon when asked.
        constexpr std::size_t kChunk = 4096;
        std::vector<float> buffer(kChunk * std::size_t(m_channels));
        std::uint64_t raw = m_piece.runs.firstRaw;
        std::uint64_t sinceReport = 0;
        while (m_played < m_piece.end) {
            if (m_shared.Stopping())
                return;
            const std::size_t got = reader->Read(buffer.data(), kChunk);
            // Running dry before the piece's end, or a change of format midway, fails the whole
            // measure.
            if (got == 0 || reader->FormatChanged())
                return m_shared.Fail(m_shared.path + ": the audio cannot be decoded past " +
                                     std::to_string(m_played) + " samples of " +
                                     std::to_string(m_shared.map.samples));
            const std::uint64_t before = m_played;
            ConsumeRaw(raw, buffer.data(), got);
            raw += got;
            // Only samples at or past the piece's start count as done. With the start at 1000,
            // before at 900 and m_played at 1200, 200 count.
            sinceReport += m_played - std::max(before, std::min(m_played, m_piece.start));
            // Progress is reported about once per second of audio and at the piece's end.
            if (sinceReport >= std::uint64_t(m_rate) || m_played >= m_piece.end) {
                Report(sinceReport);
                sinceReport = 0;
            }
        }
        // Each piece's peaks are merged into the shared ones under the lock.
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.samplePeak = std::max(m_shared.samplePeak, m_samplePeak);
        m_shared.truePeak = std::max(m_shared.truePeak, m_truePeak);
    }

private:
    // Decoded raw samples [raw, raw + n): those that are played, in order.
    void ConsumeRaw(std::uint64_t raw, const float* x, std::size_t n)
    {
        const mp3::DecodeRuns& runs = m_piece.runs;
        // Samples before fromRaw are dropped. The run then splits at discardFrom, and
        // [discardFrom, discardTo) is skipped whole.
        std::uint64_t from = std::max(raw, runs.fromRaw);
        const std::uint64_t to = raw + n;
        while (from < to && m_played < m_piece.end) {
            std::uint64_t until = to;
            if (runs.discardTo > runs.discardFrom) {
                if (from >= runs.discardFrom && from < runs.discardTo) {
                    from = std::min(to, runs.discardTo);
                    continue;
                }
                if (from < runs.discardFrom)
                    until = std::min(until, runs.discardFrom);
            }
            // The run is cut at the piece's end as well, so a later piece's samples are never
            // counted here.
            const std::uint64_t count = std::min(until - from, m_piece.end - m_played);
            Played(x + (from - raw) * std::uint64_t(m_channels), count);
            from += count;
        }
    }

    // The next `n` played samples.
    void Played(const float* x, std::uint64_t n)
    {
        const std::size_t channels = std::size_t(m_channels);
        while (n > 0) {
            if (m_played < m_piece.start) {
                // The filter's warm-up: only the loudness filter hears it.
                const std::uint64_t take = std::min(n, m_piece.start - m_played);
                if (m_ebu.state)
                    ebur128_add_frames_float(m_ebu.state, x, std::size_t(take));
                x += take * channels;
                n -= take;
                m_played += take;
                continue;
            }
            // Up to the end of the current step or block, whichever is first.
            const std::uint64_t stepEnd = StepStart(m_step + 1, m_rate);
            // Pieces begin on grains, which start both a step and a block. So each step and block
            // lies wholly within one piece and is written by one thread.
            const std::uint64_t blockEnd = (m_played / m_block + 1) * m_block;
            // Each chunk ends at the nearer boundary, so its peak and squares belong to a single
            // step and a single block.
            const std::uint64_t take = std::min({n, stepEnd - m_played, blockEnd - m_played});
            const std::size_t values = std::size_t(take) * channels;
            float peak = 0.0f;
            double squares = 0.0;
            for (std::size_t i = 0; i < values; ++i) {
                peak = std::max(peak, std::fabs(x[i]));
                squares += double(x[i]) * double(x[i]);
            }
            m_stepPeak = std::max(m_stepPeak, peak);
            m_stepSquares += squares;
            m_samplePeak = std::max(m_samplePeak, double(peak));
            if (m_ebu.state) {
                ebur128_add_frames_float(m_ebu.state, x, std::size_t(take));
                if (m_shared.options.truePeak)
                    for (unsigned c = 0; c < unsigned(m_channels); ++c) {
                        double v = 0.0;
                        // This gives the true peak of the frames just added, per channel; the
                        // meter keeps the largest.
                        if (ebur128_prev_true_peak(m_ebu.state, c, &v) == EBUR128_SUCCESS)
                            m_truePeak = std::max(m_truePeak, v);
                    }
            }
            x += values;
            n -= take;
            m_played += take;
            // Only whole blocks end here. The last piece ends at the audio's end, so a trailing
            // partial block never reaches blockEnd.
            if (m_played == blockEnd && m_ebu.state && m_shared.options.loudness)
                EndBlock(blockEnd / m_block - 1);
            // A step also ends at the last sample, which closes a short final step.
            if (m_played == stepEnd || m_played == m_shared.map.samples)
                EndStep(stepEnd - StepStart(m_step, m_rate));
        }
    }

    void EndBlock(std::uint64_t block)
    {
        // The last 100 ms as libebur128 sums them (at 11,025 Hz, 1,102 of
        // the 1,103 samples: it counts the window in whole milliseconds).
        double lufs = 0.0;
        // blockEnergies holds whole blocks only, and blocks past it are dropped.
        if (block >= m_shared.blockEnergies.size())
            return;
        const bool ok = ebur128_loudness_window(m_ebu.state, 100, &lufs) == EBUR128_SUCCESS;
        // Silence gives -inf LUFS, which is stored as energy 0 and falls below the absolute gate.
        m_shared.blockEnergies[block] = ok && std::isfinite(lufs) ? LoudnessToEnergy(lufs) : 0.0;
    }

    void EndStep(std::uint64_t length)
    {
        StepLevel& level = m_shared.map.steps[m_step];
        level.peakDb = LevelDb(m_stepPeak);
        // The last step may be short: its mean is over what it holds.
        const std::uint64_t held = std::min(length, m_shared.map.samples - StepStart(m_step, m_rate));
        level.rmsDb = LevelDb(std::sqrt(m_stepSquares / double(held * std::uint64_t(m_channels))));
        m_stepPeak = 0.0f;
        m_stepSquares = 0.0;
        ++m_step;
    }

    void Report(std::uint64_t samples)
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.samplesDone += samples;
        const MeasureHooks& hooks = m_shared.hooks;
        // The steps finished since the last report are handed over. Only this thread writes them,
        // and the lock orders the hook calls.
        if (hooks.steps && m_step > m_delivered)
            hooks.steps(m_delivered, std::span<const StepLevel>(m_shared.map.steps).subspan(
                                         std::size_t(m_delivered), std::size_t(m_step - m_delivered)));
        m_delivered = m_step;
        if (hooks.progress) {
            Progress progress;
            progress.samplesDone = m_shared.samplesDone;
            progress.samplesTotal = m_shared.map.samples;
            progress.secondsElapsed = std::chrono::duration<double>(Clock::now() - m_shared.begun).count();
            hooks.progress(progress);
        }
    }

    Shared& m_shared;
    const Piece& m_piece;
    const int m_rate;
    const int m_channels;
    const std::uint64_t m_block;
    std::uint64_t m_played;     // the next played sample
    std::uint64_t m_step;       // the step it belongs to
    std::uint64_t m_delivered;  // the first step not yet handed to the hooks
    float m_stepPeak = 0.0f;
    double m_stepSquares = 0.0;
    double m_samplePeak = 0.0;
    double m_truePeak = 0.0;
    EbuState m_ebu;
};

// The pieces' bounds: whole grains, about equal, enough of them for every
// thread to stay busy while the pieces' lead-ins stay a small part.
std::vector<std::uint64_t> PieceBounds(std::uint64_t samples, int rate, unsigned threads, unsigned grainsPerPiece)
{
    // A piece is grainsPerPiece grains long when that is given. Otherwise it is at least 30 s, and
    // short enough for 8 pieces per thread. At 44.1 kHz with 4,410-sample grains, a 10-minute song
    // with 4 threads gets 300 grains a piece, giving 20 pieces. No samples give bounds {0} and no
    // pieces.
    const std::uint64_t grain = Grain(rate);
    const std::uint64_t grains = (samples + grain - 1) / grain;
    std::uint64_t perPiece = grainsPerPiece;
    if (perPiece == 0) {
        const std::uint64_t minimum = (30 * std::uint64_t(rate) + grain - 1) / grain;  // 30 s
        const std::uint64_t wanted = std::uint64_t(threads) * 8;
        perPiece = std::max<std::uint64_t>({1, minimum, (grains + wanted - 1) / wanted});
    }
    std::vector<std::uint64_t> bounds;
    for (std::uint64_t g = 0; g < grains; g += perPiece)
        bounds.push_back(g * grain);
    bounds.push_back(samples);
    return bounds;
}

}  // namespace

MeasureResult Measure(const std::string& path, const MeasureOptions& options, const MeasureHooks& hooks)
{
    mp3::ExactCutResult failure;
    // A source that does not open reports its own message.
    const auto source = mp3::ExactSource::Open(path, failure);
    if (!source) {
        MeasureResult result;
        result.error = failure.message;
        return result;
    }
    return Measure(*source, options, hooks);
}

MeasureResult Measure(mp3::ExactSource& source, const MeasureOptions& options, const MeasureHooks& hooks)
{
    MeasureResult result;
    LoudnessMap& map = result.map;
    const std::optional<std::uint64_t> samples = source.Samples();
    if (!samples) {
        result.error = source.Path() + ": its frames cannot be read to the end";
        return result;
    }
    map.sampleRate = source.SampleRate();
    map.channels = source.Channels();
    map.samples = *samples;
    // There is one step per step index up to the last sample's; no samples means no steps.
    map.steps.assign(map.samples ? std::size_t(map.StepOf(map.samples - 1) + 1) : 0, StepLevel{});

    // hardware_concurrency may return 0, so at least one thread runs.
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::uint64_t> bounds =
        PieceBounds(map.samples, map.sampleRate, threads, options.grainsPerPiece);
    std::vector<Piece> pieces;
    const std::uint64_t warm = kWarmBlocks * BlockSamples(map.sampleRate);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        Piece piece;
        piece.start = bounds[i];
        piece.end = bounds[i + 1];
        // The lead-in is 10 blocks before the start, clipped at 0, and decoding begins there.
        piece.warmStart = piece.start > warm ? piece.start - warm : 0;
        std::optional<mp3::DecodeRuns> runs = source.RunsFrom(piece.warmStart);
        if (!runs) {
            result.error = source.Path() + ": its frames cannot be read to the end";
            return result;
        }
        piece.runs = std::move(*runs);
        pieces.push_back(std::move(piece));
    }
    // No more threads are started than there are pieces.
    threads = std::min<unsigned>(threads, unsigned(std::max<std::size_t>(1, pieces.size())));

    std::vector<double> blockEnergies;
    // Only whole 100 ms blocks get an entry, as EndBlock expects.
    if (options.loudness)
        blockEnergies.assign(std::size_t(map.samples / BlockSamples(map.sampleRate)), 0.0);
    Shared shared(options, hooks, source, map, blockEnergies);
    if (hooks.started)
        hooks.started(map);

    // Each thread takes the next piece index until none is left or a stop is seen. The stop is
    // checked between pieces as well as within them.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < pieces.size() && !shared.Stopping(); i = next++)
            PieceMeter(shared, pieces[i]).Run();
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back(work);
    // The calling thread works too, which is why the loop above starts its workers from 1.
    work();
    for (std::thread& worker : workers)
        worker.join();

    // A failure is reported before a stop request.
    if (!shared.error.empty()) {
        result.error = shared.error;
        return result;
    }
    if (hooks.stop.stop_requested()) {
        result.stopped = true;
        return result;
    }
    map.loudness.samplePeak = shared.samplePeak;
    map.loudness.truePeak = shared.truePeak;
    if (options.loudness) {
        // 400 ms blocks and 3 s windows, every 100 ms, each the mean of the
        // 100 ms blocks it spans, summed in one order whatever the pieces.
        auto means = [&](std::size_t span) {
            std::vector<double> out;
            // Each entry is the mean of span consecutive 100 ms blocks, one entry every 100 ms.
            // That makes blocks - span + 1 entries, and none when there are fewer blocks than
            // span.
            for (std::size_t end = span; end <= blockEnergies.size(); ++end) {
                double sum = 0.0;
                for (std::size_t i = end - span; i < end; ++i)
                    sum += blockEnergies[i];
                out.push_back(sum / double(span));
            }
            return out;
        };
        map.gating.momentary = means(4);
        map.gating.shortTerm = means(30);
        const LoudnessMap* self = &map;
        // The song is gated as a set of one, through the same path used for albums.
        const Loudness gated = GateTogether(std::span<const LoudnessMap* const>(&self, 1));
        map.loudness.integratedLufs = gated.integratedLufs;
        map.loudness.rangeLu = gated.rangeLu;
    }
    result.ok = true;
    return result;
}

}  // namespace loudness
