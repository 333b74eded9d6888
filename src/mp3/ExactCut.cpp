#include "mp3/ExactCut.h"

#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "chapters/CarriedChapters.h"
#include "mp3/CutAssembly.h"
#include "mp3/CutCheck.h"
#include "mp3/CutError.h"
#include "mp3/FramePlan.h"
#include "mp3/SourceScan.h"
#include "platform/FileIo.h"
#include "platform/NewFile.h"
#include "tags/CarriedTags.h"
#include "platform/Format.h"

namespace mp3 {

namespace {

// Which source frames the cut keeps, and what it will produce.
struct Planned {
    CutPlan plan;
    FramePlan frames;
    std::uint64_t rawStart = 0;  // the first wanted sample in the source's decoded stream
};

CutOutcome<void> CheckOrder(const ExactCutRequest& request)
{
    if (!(request.start < request.end))
        return RangeError("START must be before END");
    return {};
}

// Where the tag's count ends, ffmpeg drops its padding and plays on: no cut
// can keep both sides of that.
CutOutcome<void> RefuseAcrossJoin(SourceScan& scan, const std::string& name, std::uint64_t start, std::uint64_t end)
{
    const auto join = scan.JoinInside();
    if (!join || start >= join->sample || end <= join->sample)
        return {};
    const CutOutcome<bool> exists = scan.HasFrame(join->frame);
    if (!exists)
        return platform::Fail(exists.Error());
    if (!*exists)
        return scan.PastTheEnd(end, name);
    return SourceError(name + " holds two songs joined at byte " + std::to_string(scan.FrameOffset(join->frame)) +
                       " (" + platform::SecondsText(join->sample, scan.First().SampleRate()) +
                       "); a cut across the join is not made, cut each side apart");
}

CutOutcome<Planned> PlanCut(SourceScan& scan, const ExactCutRequest& request)
{
    const int rate = scan.First().SampleRate();
    const std::uint64_t startSample = request.start.ToSample(rate);
    const std::uint64_t endSample = request.end.ToSample(rate);
    if ((endSample - startSample) * 10 < std::uint64_t(rate) || endSample <= startSample)
        return RangeError("the cut is shorter than 100 ms (" +
                          platform::SecondsText(endSample > startSample ? endSample - startSample : 0, rate) + ")");
    if (auto refused = RefuseAcrossJoin(scan, request.input, startSample, endSample); !refused)
        return platform::Fail(std::move(refused).Error());

    Planned planned;
    planned.rawStart = scan.ToRaw(startSample);
    const std::uint64_t rawEnd = scan.ToRaw(endSample - 1) + 1;
    planned.frames = PlanFrames(planned.rawStart, rawEnd, scan.SamplesPerFrame());
    CutPlan& plan = planned.plan;
    plan.sampleRate = rate;
    plan.channels = scan.First().Channels();
    plan.version = scan.First().version;
    plan.samplesPerFrame = int(scan.SamplesPerFrame());
    plan.startSample = startSample;
    plan.endSample = endSample;
    plan.encoderDelay = static_cast<std::uint32_t>(planned.frames.encoderDelay);
    plan.padding = static_cast<std::uint32_t>(planned.frames.padding);
    plan.audioFrames = static_cast<std::uint32_t>(planned.frames.audioFrames);
    return planned;
}

// The source's tags as the cut carries them, read through the descriptor
// that was checked, not the name; its chapters moved to the cut's timeline.
tags::CarriedTags CarryTags(const SourceScan& scan, const ExactCutRequest& request, const CutPlan& plan)
{
    tags::CarriedTags carried = tags::ReadCarriedTags(scan.Fd());
    chapters::CarryChapters(carried, scan.Fd(), plan.startSample, plan.endSample, plan.sampleRate);
    carried.leading = tags::WithTagTexts(std::move(carried.leading), request.tagTexts);
    return carried;
}

// The output, unnamed, its offset where the frames go.
CutOutcome<platform::NewFile> CreateOutput(const std::string& path, std::uint64_t framesAt)
{
    platform::NewFile out;
    int err = 0;
    if (!out.Open(path, err))
        return OutputError(path, err);
    if (::lseek(out.Fd(), off_t(framesAt), SEEK_SET) < 0)
        return OutputError(path, errno);
    return out;
}

// Writes `bytes` at `offset` of `fd`; false with errno.
bool WriteAt(int fd, const std::vector<unsigned char>& bytes, std::uint64_t offset)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += std::size_t(put);
    }
    return true;
}

// What goes around the frames: the trailing tag after them (where the
// output's offset stands), the leading tag and the Info frame before them.
CutOutcome<void> WriteAroundFrames(int fd, const std::string& output, const tags::CarriedTags& carried,
                                   const std::vector<unsigned char>& info)
{
    if (!platform::WriteFully(fd, carried.trailing.data(), carried.trailing.size()) ||
        !WriteAt(fd, carried.leading, 0) || !WriteAt(fd, info, carried.leading.size()))
        return OutputError(output, errno);
    return {};
}

// The disk takes the cut while it is checked. A long check (a whole decode,
// or a fade's levels) has the cut synced on a thread of its own meanwhile;
// it is still named only if the check passes. Otherwise, and for a cut
// handed over unnamed, its writing is begun.
CutOutcome<void> CheckWhileSyncing(SourceScan& scan, const ExactCutRequest& request, const Planned& planned,
                                   const CutPlan& plan, platform::NewFile& out, const WrittenCut& written)
{
    std::thread syncing;
    int syncError = 0;
    const bool longCheck = request.verifyAll || request.editor.checkSamples;
    if (request.unnamedOutput || !longCheck) {
        out.StartWriteback();
    } else {
        try {
            syncing = std::thread([fd = out.Fd(), &syncError] {
                if (::fsync(fd) != 0)
                    syncError = errno != 0 ? errno : EIO;
            });
        } catch (const std::system_error&) {
            // No thread to be had: Commit syncs after the check instead.
        }
    }
    const CutOutcome<void> checked = VerifyCut(scan, request, plan, planned.frames, written, planned.rawStart);
    if (syncing.joinable()) {
        syncing.join();
        if (syncError != 0)
            return OutputError(request.output, syncError);
        out.MarkDataSynced();
    }
    return checked;
}

// Gives the checked output its name, or hands it over unnamed.
CutOutcome<void> Name(platform::NewFile& out, const ExactCutRequest& request)
{
    if (request.unnamedOutput) {
        *request.unnamedOutput = std::move(out);
        return {};
    }
    int err = 0;
    if (!out.Commit(err))
        return OutputError(request.output, err);
    return {};
}

// The cut of an opened source whose times are in order, step by step.
// `result` gets the plan and the tag warnings as soon as they are known.
CutOutcome<void> MakeCut(SourceScan& scan, const ExactCutRequest& request, ExactCutResult& result)
{
    const CutOutcome<Planned> planned = PlanCut(scan, request);
    if (!planned)
        return platform::Fail(planned.Error());
    CutPlan& plan = result.plan = planned->plan;

    tags::CarriedTags carried = CarryTags(scan, request, plan);
    // The Info frame's size does not depend on its fields: the frames go
    // after it as they are read, and it is written once they are counted.
    const std::uint64_t framesAt = carried.leading.size() + InfoFrameSize(scan);
    CutOutcome<platform::NewFile> out = CreateOutput(request.output, framesAt);
    if (!out)
        return platform::Fail(std::move(out).Error());

    const Editing editing(request.editor, plan, planned->frames);
    PieceWriter writer(out->Fd(), framesAt, request.output);
    const CutOutcome<Assembly> assembly = AssembleFrames(scan, plan, planned->frames, editing, writer, request.input);
    if (!assembly)
        return platform::Fail(assembly.Error());
    // The source's length is known only when its frames have been read to
    // the end (0 otherwise); the cut needs only that they reach END.
    plan.sourceSamples = scan.FrameCount() ? scan.Played(*scan.FrameCount()) : 0;

    const std::vector<unsigned char> info = MakeInfoFrame(scan, planned->frames, *assembly);
    tags::FitTrailingTag(carried, info.size() + assembly->audioBytes);
    result.warnings = carried.warnings;
    result.damage = assembly->damage;
    if (std::string damage = DamageWarning(result.damage, plan.sampleRate); !damage.empty())
        result.warnings.push_back(std::move(damage));
    if (auto wrote = WriteAroundFrames(out->Fd(), request.output, carried, info); !wrote)
        return wrote;
    const WrittenCut written{out->Fd(), framesAt, &*assembly};
    if (auto checked = CheckWhileSyncing(scan, request, *planned, plan, *out, written); !checked)
        return checked;
    return Name(*out, request);
}

ExactCutResult Finished(ExactCutResult result, const CutOutcome<void>& made)
{
    result.ok = made.Ok();
    if (!made) {
        result.failure = made.Error().kind;
        result.error = made.Error().error;
        result.message = made.Error().message;
    }
    return result;
}

// The opened source, or nullptr with `failure` saying why.
std::unique_ptr<SourceScan> Scanned(CutOutcome<std::unique_ptr<SourceScan>> scan, ExactCutResult& failure)
{
    if (scan)
        return std::move(*scan);
    failure = Finished(std::move(failure), platform::Fail(std::move(scan).Error()));
    return nullptr;
}

}  // namespace

ExactSource::ExactSource(std::unique_ptr<SourceScan> scan) : m_scan(std::move(scan)) {}
ExactSource::~ExactSource() = default;

std::unique_ptr<ExactSource> ExactSource::Open(const std::string& path, ExactCutResult& failure)
{
    std::unique_ptr<SourceScan> scan = Scanned(SourceScan::Open(path), failure);
    return scan ? std::unique_ptr<ExactSource>(new ExactSource(std::move(scan))) : nullptr;
}

std::unique_ptr<ExactSource> ExactSource::Open(int fd, const std::string& path, ExactCutResult& failure)
{
    std::unique_ptr<SourceScan> scan = Scanned(SourceScan::Open(fd, path), failure);
    return scan ? std::unique_ptr<ExactSource>(new ExactSource(std::move(scan))) : nullptr;
}

int ExactSource::Descriptor() const
{
    return m_scan->Fd();
}

const std::string& ExactSource::Path() const
{
    return m_scan->Path();
}

int ExactSource::SampleRate() const
{
    return m_scan->First().SampleRate();
}

int ExactSource::Channels() const
{
    return m_scan->First().Channels();
}

std::optional<std::uint64_t> ExactSource::Samples()
{
    if (!m_scan->FrameCount()) {
        m_scan->ReadAhead(std::numeric_limits<std::uint64_t>::max());
        static_cast<void>(m_scan->HasFrame(std::numeric_limits<std::uint64_t>::max()));
    }
    if (!m_scan->FrameCount())
        return std::nullopt;
    return m_scan->Played(*m_scan->FrameCount());
}

std::optional<DecodeRuns> ExactSource::RunsFrom(std::uint64_t from)
{
    const std::optional<std::uint64_t> samples = Samples();
    if (!samples || from > *samples)
        return std::nullopt;
    return m_scan->RunsFrom(from);
}

ExactCutResult ExactCut(const ExactCutRequest& request)
{
    // The times are refused before the input is opened.
    if (auto ordered = CheckOrder(request); !ordered)
        return Finished({}, ordered);
    ExactCutResult failure;
    const std::unique_ptr<ExactSource> source = ExactSource::Open(request.input, failure);
    if (!source)
        return failure;
    return ExactCut(*source, request);
}

ExactCutResult ExactCut(ExactSource& source, const ExactCutRequest& request)
{
    ExactCutResult result;
    if (auto ordered = CheckOrder(request); !ordered)
        return Finished(std::move(result), ordered);
    const CutOutcome<void> made = MakeCut(*source.m_scan, request, result);
    return Finished(std::move(result), made);
}

}  // namespace mp3
