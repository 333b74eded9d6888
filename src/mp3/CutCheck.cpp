#include "mp3/CutCheck.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/StreamDecoder.h"
#include "platform/Format.h"

namespace mp3 {

namespace {

// Runs two jobs at once, the second on a thread kept for the whole check:
// the output's decode and the source's take as long as each other, and a
// second core halves the wait for them. Where no thread can be had, the
// jobs run one after the other.
class SideBySide {
public:
    SideBySide()
    {
        try {
            m_thread = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            // One after the other, then.
        }
    }
    ~SideBySide()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Returns once both have run.
    void Run(const std::function<void()>& here, const std::function<void()>& there)
    {
        if (!m_thread.joinable()) {
            here();
            there();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &there;
        }
        m_changed.notify_all();
        here();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_job == nullptr; });
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_job != nullptr; });
            if (m_quit)
                return;
            lock.unlock();
            (*m_job)();
            lock.lock();
            m_job = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_job = nullptr;  // guarded by m_mutex
    bool m_quit = false;                            // guarded by m_mutex
    std::thread m_thread;
};

// The written cut and the source, decoded by libmpg123 from their
// descriptors: the cut's frames from its built frame on, the source's frames
// as the scan took them (junk and tags between them left out, header frames
// decoded as the silence they are), both untrimmed, so that output sample p
// and source sample start + p stand at known places in the two decodes. The
// two decode side by side.
class CheckDecodes {
public:
    CheckDecodes(SourceScan& source, const WrittenCut& written, std::uint64_t sourceRawStart, std::uint64_t outputLead)
        : m_song(source), m_written(written), m_assembly(*written.assembly),
          m_outputEnd(written.framesAt + written.assembly->audioBytes), m_sourceRawStart(sourceRawStart),
          m_outputLead(outputLead)
    {
        m_preroll = source.Preroll();
    }

    // Output samples [from, from + n) and the source's at the same place.
    bool Read(std::uint64_t from, std::size_t n, std::vector<std::int16_t>& output, std::vector<std::int16_t>& source)
    {
        if (from != m_next && !ReadOn(from) && !OpenAt(from))
            return false;
        std::size_t gotOutput = 0;
        std::size_t gotSource = 0;
        m_sides.Run([&] { gotOutput = m_output->Read(output, n); },
                    [&] { gotSource = m_sourceDecode->Read(source, n); });
        m_next = from + n;
        if (m_output->FormatChanged() || m_sourceDecode->FormatChanged())
            m_problem = "the decoded format changes inside the cut";
        if (gotOutput != n || gotSource != n) {
            m_next = ~std::uint64_t(0);
            if (m_problem.empty())
                m_problem = "the written file ends early, at sample " + std::to_string(from + std::min(gotOutput, gotSource));
            return false;
        }
        return m_problem.empty();
    }
    const std::string& Problem() const { return m_problem; }

private:
    // A decode of `runs` that starts at checkpoint frame `firstFrame` and
    // is read up to raw sample `raw`; nullptr with `problem` when it fails.
    std::unique_ptr<decode::StreamDecoder> DecodeFrom(int fd, std::vector<decode::ByteRun> runs,
                                                      std::uint64_t firstFrame, std::uint64_t raw,
                                                      std::string& problem) const
    {
        auto reader = decode::StreamDecoder::Open(fd, std::move(runs), {false, true});
        if (!reader) {
            problem = "the written file does not decode";
            return nullptr;
        }
        if (reader->Channels() != m_song.First().Channels() || reader->Rate() != m_song.First().SampleRate()) {
            problem = "the decoded format (" + std::to_string(reader->Rate()) + " Hz, " +
                      std::to_string(reader->Channels()) + " channels) is not the stream's";
            return nullptr;
        }
        std::vector<std::int16_t> skipped;
        for (std::uint64_t left = raw - firstFrame * m_song.SamplesPerFrame(); left > 0;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, 16384));
            if (reader->Read(skipped, n) != n) {
                problem = "the written file cannot be read back";
                return nullptr;
            }
            left -= n;
        }
        return reader;
    }

    std::uint64_t CheckpointBefore(std::uint64_t raw) const
    {
        const std::uint64_t frame = raw / m_song.SamplesPerFrame();
        return (frame > m_preroll ? frame - m_preroll : 0) / kCheckpointStep;
    }

    // Decodes on to `from` when it lies a little ahead, which costs less
    // than opening the decodes again ahead of it (and decodes the same).
    bool ReadOn(std::uint64_t from)
    {
        if (m_next == ~std::uint64_t(0) || from < m_next || from - m_next > m_preroll * m_song.SamplesPerFrame())
            return false;
        const std::size_t gap = std::size_t(from - m_next);
        std::size_t gotOutput = 0, gotSource = 0;
        std::vector<std::int16_t> outputSkipped, sourceSkipped;
        m_sides.Run([&] { gotOutput = m_output->Read(outputSkipped, gap); },
                    [&] { gotSource = m_sourceDecode->Read(sourceSkipped, gap); });
        if (gotOutput != gap || gotSource != gap || m_output->FormatChanged() || m_sourceDecode->FormatChanged())
            return false;
        m_next = from;
        return true;
    }

    bool OpenAt(std::uint64_t from)
    {
        m_output.reset();
        m_sourceDecode.reset();
        const std::uint64_t outputRaw = from + m_outputLead;
        const std::uint64_t outputCheckpoint =
            std::min<std::uint64_t>(CheckpointBefore(outputRaw), m_assembly.outputCheckpoints.size() - 1);
        const std::uint64_t outputAt = m_written.framesAt + m_assembly.outputCheckpoints[outputCheckpoint];
        const std::uint64_t sourceRaw = m_sourceRawStart + from;
        const std::uint64_t sourceCheckpoint =
            std::min<std::uint64_t>(CheckpointBefore(sourceRaw), m_song.Checkpoints().size() - 1);
        std::vector<decode::ByteRun> sourceRuns = SourceRuns(m_song.Checkpoints()[sourceCheckpoint]);
        std::string outputProblem, sourceProblem;
        m_sides.Run(
            [&] {
                m_output = DecodeFrom(m_written.fd, {{outputAt, m_outputEnd - outputAt}},
                                      outputCheckpoint * kCheckpointStep, outputRaw, outputProblem);
            },
            [&] {
                m_sourceDecode = DecodeFrom(m_song.Fd(), std::move(sourceRuns), sourceCheckpoint * kCheckpointStep,
                                            sourceRaw, sourceProblem);
            });
        // The output's problem first: it is the one being checked.
        if (m_output && m_sourceDecode)
            return true;
        m_problem = !m_output ? outputProblem : sourceProblem;
        m_output.reset();
        m_sourceDecode.reset();
        return false;
    }

    // The source's frames from `at` to the end of the cut, without the junk
    // and tags between them.
    std::vector<decode::ByteRun> SourceRuns(std::uint64_t at) const
    {
        std::vector<decode::ByteRun> runs;
        for (const decode::ByteRun& junk : m_song.Skipped()) {
            if (junk.offset < at || junk.offset >= m_assembly.sourceEnd)
                continue;
            runs.push_back({at, junk.offset - at});
            at = junk.offset + junk.length;
        }
        runs.push_back({at, m_assembly.sourceEnd - std::min(at, m_assembly.sourceEnd)});
        return runs;
    }

    SourceScan& m_song;
    const WrittenCut& m_written;
    const Assembly& m_assembly;
    std::uint64_t m_outputEnd;
    std::uint64_t m_sourceRawStart;
    std::uint64_t m_outputLead;
    std::uint64_t m_preroll = 0;
    std::uint64_t m_next = ~std::uint64_t(0);
    std::unique_ptr<decode::StreamDecoder> m_output, m_sourceDecode;
    std::string m_problem;
    SideBySide m_sides;  // last: its thread ends before the decoders go
};

// The output ranges the default check compares: the first and the last two
// frames' worth that no editor changed.
std::vector<SampleRange> DefaultComparison(std::int64_t length, std::int64_t edge, const std::vector<SampleRange>& skip)
{
    auto skippedAt = [&](std::int64_t sample) -> const SampleRange* {
        for (const SampleRange& r : skip)
            if (sample >= r.from && sample < r.to)
                return &r;
        return nullptr;
    };
    std::int64_t head = 0;
    while (const SampleRange* r = head < length ? skippedAt(head) : nullptr)
        head = r->to;
    std::int64_t tail = length;
    while (const SampleRange* r = tail > head ? skippedAt(tail - 1) : nullptr)
        tail = r->from;
    if (head >= tail)
        return {};
    return {{head, std::min(tail, head + edge)}, {std::max(head, tail - edge), tail}};
}

// Compares the decoded output with the source's decode over `ranges`. An
// empty string when they agree within 1 per sample outside `skip`, else
// what differed.
std::string CompareDecodes(CheckDecodes& decodes, const CutPlan& plan, const std::vector<SampleRange>& ranges,
                           const std::vector<SampleRange>& skip)
{
    const std::uint64_t want = plan.OutputSamples();
    const std::size_t channels = std::size_t(plan.channels);
    constexpr std::size_t kChunk = 16384;
    std::vector<std::int16_t> a, b;
    for (const SampleRange& range : ranges) {
        std::uint64_t at = std::uint64_t(std::max<std::int64_t>(range.from, 0));
        const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(range.to, 0)), want);
        while (at < to) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, to - at));
            if (!decodes.Read(at, n, a, b))
                return decodes.Problem();
            for (std::size_t i = 0; i < n * channels; ++i) {
                const std::int64_t sample = std::int64_t(at + i / channels);
                const int diff = std::abs(int(a[i]) - int(b[i]));
                if (diff <= 1)
                    continue;
                const bool skipped = std::any_of(skip.begin(), skip.end(), [&](const SampleRange& r) {
                    return sample >= r.from && sample < r.to;
                });
                if (!skipped)
                    return "output sample " + std::to_string(sample) + " (" +
                           platform::SecondsText(std::uint64_t(sample), plan.sampleRate) + ") differs from the source by " +
                           std::to_string(diff);
            }
            at += n;
        }
    }
    return {};
}

// The output's length as libmpg123 reads it from the Info frame: "" when
// it is the plan's.
std::string CheckLength(int fd, const CutPlan& plan)
{
    const auto whole = decode::StreamDecoder::OpenFile(fd, {});
    if (!whole)
        return "the written file does not decode";
    const std::uint64_t want = plan.OutputSamples();
    if (whole->Length() != std::int64_t(want))
        return "the written file plays " + std::to_string(whole->Length()) + " samples instead of " +
               std::to_string(want);
    return {};
}

}  // namespace

CutOutcome<void> VerifyCut(SourceScan& scan, const ExactCutRequest& request, const CutPlan& plan,
                           const FramePlan& frames, const WrittenCut& written, std::uint64_t rawStart)
{
    const auto refuse = [&](std::string why) -> CutOutcome<void> {
        if (written.assembly->damagedStart)
            why += " (frames of the source around START are damaged, and libmpg123 plays them its own way)";
        return CheckError(why, request.output);
    };
    if (std::string why = CheckLength(written.fd, plan); !why.empty())
        return refuse(std::move(why));
    CheckDecodes decodes(scan, written, rawStart, frames.encoderDelay + kDecoderDelay);
    const auto length = std::int64_t(plan.OutputSamples());
    const std::vector<SampleRange> skip =
        request.editor.unverified ? request.editor.unverified(plan) : std::vector<SampleRange>{};
    const std::vector<SampleRange> compare = request.verifyAll ? std::vector<SampleRange>{{0, length}}
                                                               : DefaultComparison(length, 2 * plan.samplesPerFrame, skip);
    std::string why = CompareDecodes(decodes, plan, compare, skip);
    if (why.empty() && request.editor.checkSamples) {
        why = request.editor.checkSamples(
            [&decodes](std::uint64_t from, std::size_t n, std::vector<std::int16_t>& output,
                       std::vector<std::int16_t>& source) { return decodes.Read(from, n, output, source); },
            plan);
    }
    if (why.empty() && request.editor.check)
        why = request.editor.check("/proc/self/fd/" + std::to_string(written.fd), plan);
    if (!why.empty())
        return refuse(std::move(why));
    return {};
}

}  // namespace mp3
