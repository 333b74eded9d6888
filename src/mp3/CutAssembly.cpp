#include "mp3/CutAssembly.h"

#include <algorithm>

#include "mp3/FrameDamage.h"
#include "mp3/InfoFrame.h"
#include "mp3/SideInfo.h"

namespace mp3 {

namespace {

// How many frames after the first kept one are enough to see ffmpeg's
// reading of the cut meet its reading of the source again.
constexpr std::uint64_t kStartFrames = 8;

// The frame that carries the reservoir into the cut: from the source's
// frames before the first kept one (the reservoir's bytes, and what ffmpeg
// held of them) and the first kept ones (see PlanReservoirFrame). No frame
// when the source ends before the first kept one.
CutOutcome<ReservoirChoice> PlanStart(SourceScan& scan, const FramePlan& frames)
{
    const std::uint64_t from = frames.firstKept > kReservoirFrames ? frames.firstKept - kReservoirFrames : 0;
    const std::uint64_t last = std::min(frames.firstKept + kStartFrames, frames.lastWanted);
    FrameWalk walk = FrameWalk::Before(scan, from);
    std::vector<std::vector<unsigned char>> copies;
    std::vector<unsigned char> reservoir;  // the latest main-data bytes before firstKept
    std::optional<std::size_t> firstKept;  // in `copies`
    Frame frame;
    for (;;) {
        const CutOutcome<bool> next = walk.Next(frame);
        if (!next)
            return platform::Fail(next.Error());
        if (!*next || frame.number > last)
            break;
        if (frame.number < from)
            continue;
        if (frame.number < frames.firstKept) {
            reservoir.insert(reservoir.end(), frame.bytes + frame.header.MainDataOffset(), frame.bytes + frame.size);
            if (reservoir.size() > 4096)
                reservoir.erase(reservoir.begin(), reservoir.end() - 1024);
        }
        if (frame.number == frames.firstKept)
            firstKept = copies.size();
        copies.emplace_back(frame.bytes, frame.bytes + frame.size);
    }
    if (!firstKept)
        return ReservoirChoice{};
    std::vector<FrameBytes> list;
    for (const std::vector<unsigned char>& copy : copies)
        list.push_back({*ParseFrameHeader(copy.data()), copy.data(), copy.size()});
    if (scan.FreeFormat())  // ffmpeg reads none of it: the plain frame
        return ChooseReservoirFrame({list[*firstKept]}, std::nullopt, reservoir);
    return PlanReservoirFrame(list, *firstKept, from == 0, reservoir);
}

// One pass of AssembleFrames: the built frame, then the kept frames.
class FrameAssembler {
public:
    FrameAssembler(SourceScan& scan, const FramePlan& frames, const Editing& editing, PieceWriter& writer)
        : m_frames(frames), m_editing(editing), m_writer(writer), m_walk(FrameWalk::Before(scan, frames.firstKept)),
          m_granules(scan.First().Granules()), m_samplesPerFrame(scan.SamplesPerFrame()),
          m_damageShows(!scan.FreeFormat())
    {
    }

    // True once the last wanted frame is written; false when the source
    // ends before it (or before the built frame could be made).
    CutOutcome<bool> Run(const std::vector<unsigned char>& built)
    {
        Frame frame;
        for (;;) {
            const CutOutcome<bool> next = m_walk.Next(frame);
            if (!next || !*next)
                return next;
            if (frame.number < m_frames.firstKept)
                continue;
            if (frame.number == m_frames.firstKept) {
                if (built.empty())
                    return false;
                if (auto written = WriteFrame(built.data(), built.size(), true); !written)
                    return platform::Fail(std::move(written).Error());
            }
            if (auto written = WriteSourceFrame(frame); !written)
                return platform::Fail(std::move(written).Error());
            if (frame.number == m_frames.lastWanted)
                return Finish(frame);
        }
    }

    Assembly& Result() { return m_out; }

private:
    CutOutcome<void> WriteSourceFrame(const Frame& frame)
    {
        if (m_damageShows)
            CountDamage(frame);
        if (m_keptBitrate < 0)
            m_keptBitrate = frame.header.bitrateIndex;
        m_out.sameBitrate = m_out.sameBitrate && m_keptBitrate == frame.header.bitrateIndex;
        return WriteFrame(frame.bytes, frame.size, false);
    }

    // A frame ffmpeg rejects plays nothing there, as in the source: what
    // that takes from ffmpeg's playing of the cut.
    void CountDamage(const Frame& frame)
    {
        const DropCause cause = DropCauseOf(frame.header, frame.bytes);
        if (cause == DropCause::None)
            return;
        DamageReport& damage = m_out.damage;
        if (damage.dropped++ == 0)
            damage.cause = cause;
        // Where ffmpeg stops playing the cut: its padding is trimmed by position.
        const std::uint64_t playedEnd =
            m_frames.audioFrames * m_samplesPerFrame - m_frames.padding + kDecoderDelay;
        // Where it starts: its trim of the start counts the samples it
        // decoded, so every rejected frame before that place moves it on.
        const std::uint64_t playedStart = m_frames.encoderDelay + kDecoderDelay;
        const std::uint64_t at = m_outputIndex * m_samplesPerFrame;
        if (at < playedEnd)
            damage.ffmpegShortBy += std::min(m_samplesPerFrame, playedEnd - at);
        if (at <= playedStart + damage.ffmpegLateBy)
            damage.ffmpegLateBy += m_samplesPerFrame;
    }

    // Puts a frame in the output, where the editor may change it.
    CutOutcome<void> WriteFrame(const unsigned char* bytes, std::size_t size, bool built)
    {
        const CutOutcome<unsigned char*> placed = m_writer.Put(bytes, size);
        if (!placed)
            return platform::Fail(placed.Error());
        if (m_editing.Wants(m_outputIndex, m_granules))
            m_editing.Edit(*placed, size, m_outputIndex, built);
        AddOutputFrame(size);
        return {};
    }

    // Counts an output frame of `size` bytes into the seek table and the
    // check's checkpoints.
    void AddOutputFrame(std::uint64_t size)
    {
        if (m_outputIndex % kCheckpointStep == 0)
            m_out.outputCheckpoints.push_back(m_out.audioBytes);
        while (m_nextToc < 100 && m_nextToc * m_frames.audioFrames / 100 == m_outputIndex)
            m_out.tocOffsets[m_nextToc++] = m_out.audioBytes;
        m_out.audioBytes += size;
        ++m_outputIndex;
    }

    CutOutcome<bool> Finish(Frame& last)
    {
        if (auto flushed = m_writer.Flush(); !flushed)
            return platform::Fail(std::move(flushed).Error());
        m_out.musicCrc = m_writer.MusicCrc();
        m_out.sourceEnd = last.offset + last.size;
        // One frame more tells whether the source ends here, and so its
        // length; the cut does not depend on it.
        static_cast<void>(m_walk.Next(last));
        return true;
    }

    const FramePlan& m_frames;
    const Editing& m_editing;
    PieceWriter& m_writer;
    FrameWalk m_walk;
    const int m_granules;
    const std::uint64_t m_samplesPerFrame;
    const bool m_damageShows;  // ffmpeg reads no free-format stream at all
    std::uint64_t m_outputIndex = 0;
    std::size_t m_nextToc = 0;
    int m_keptBitrate = -1;
    Assembly m_out;
};

}  // namespace

Editing::Editing(const FrameEditor& editor, const CutPlan& plan, const FramePlan& frames)
    : m_editor(editor), m_frames(frames), m_samplesPerFrame(plan.samplesPerFrame),
      m_outputLead(std::int64_t(frames.encoderDelay + kDecoderDelay))
{
    if (editor.ranges && editor.edit)
        m_ranges = editor.ranges(plan);
}

bool Editing::Wants(std::uint64_t outputIndex, int granules) const
{
    const std::int64_t from = GranuleStart(outputIndex, 0);
    const std::int64_t to = GranuleStart(outputIndex, granules - 1) + kGranuleReach;
    for (const SampleRange& r : m_ranges) {
        if (outputIndex < m_frames.leadIn && r.from <= 0)
            return true;
        if (r.from < to && from < r.to)
            return true;
    }
    return false;
}

void Editing::Edit(unsigned char* bytes, std::size_t size, std::uint64_t outputIndex, bool built) const
{
    EditableFrame frame;
    frame.bytes = bytes;
    frame.size = size;
    frame.header = *ParseFrameHeader(bytes);
    frame.side = ParseSideInfo(frame.header, bytes);
    frame.outputIndex = static_cast<std::uint32_t>(outputIndex);
    frame.leadIn = outputIndex < m_frames.leadIn;
    frame.built = built;
    for (int g = 0; g < frame.header.Granules(); ++g)
        frame.granuleOutputStart[g] = GranuleStart(outputIndex, g);
    m_editor.edit(frame);
    UpdateFrameCrc(frame.header, bytes);
}

std::int64_t Editing::GranuleStart(std::uint64_t outputIndex, int granule) const
{
    return std::int64_t(outputIndex) * m_samplesPerFrame + granule * kGranuleSamples - m_outputLead;
}

CutOutcome<Assembly> AssembleFrames(SourceScan& scan, const CutPlan& plan, const FramePlan& frames,
                                    const Editing& editing, PieceWriter& writer, const std::string& name)
{
    scan.ReadAhead(frames.firstKept > kReservoirFrames ? frames.firstKept - kReservoirFrames : 0);
    const CutOutcome<ReservoirChoice> opening = PlanStart(scan, frames);
    if (!opening)
        return platform::Fail(opening.Error());
    FrameAssembler assembler(scan, frames, editing, writer);
    const CutOutcome<bool> done = assembler.Run(opening->frame);
    if (!done)
        return platform::Fail(done.Error());
    if (*done) {
        Assembly& assembly = assembler.Result();
        assembly.damage.startDiffers = opening->differing;
        assembly.damagedStart = opening->damageAtStart;
        return std::move(assembly);
    }
    if (scan.FrameCount() && *scan.FrameCount() == 0)
        return SourceError(name + " is not an MP3 file (no complete frame)");
    return scan.PastTheEnd(plan.endSample, name);
}

std::size_t InfoFrameSize(const SourceScan& scan)
{
    // The frame's size does not depend on the fields it holds.
    return BuildInfoFrame(scan.First(), {}).size();
}

std::vector<unsigned char> MakeInfoFrame(const SourceScan& scan, const FramePlan& frames, const Assembly& assembly)
{
    InfoFrameFields fields;
    fields.vbr = !assembly.sameBitrate;
    fields.frames = static_cast<std::uint32_t>(frames.audioFrames);
    fields.encoderDelay = static_cast<std::uint32_t>(frames.encoderDelay);
    fields.padding = static_cast<std::uint32_t>(frames.padding);
    fields.sourceLame = scan.GaplessLame();
    const std::uint64_t musicBytes = InfoFrameSize(scan) + assembly.audioBytes;
    fields.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(musicBytes, 0xFFFFFFFFu));
    // Seek points from the first audio frame, so the first is 0, as LAME and FFmpeg write and read them.
    for (std::size_t i = 0; i < 100; ++i)
        fields.toc[i] = static_cast<unsigned char>(std::min<std::uint64_t>(255, assembly.tocOffsets[i] * 256 / musicBytes));
    fields.musicCrc = assembly.musicCrc;
    return BuildInfoFrame(scan.First(), fields);
}

}  // namespace mp3
