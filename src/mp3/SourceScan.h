#pragma once

// Internal to the exact cut (ExactCut.h is its interface): the source as the
// cut reads it. Opening it reads its head (tags, the first frame, the
// Xing/Info frame); the frames are then walked as far as a cut needs them,
// and what a walk learns (where every eighth frame starts, the junk between
// frames, how many there are) stays for the next cut of the same source.
// A walk from any frame it learned of goes on as one from the start would.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/StreamDecoder.h"
#include "mp3/CutError.h"
#include "mp3/FrameHeader.h"
#include "mp3/InfoFrame.h"
#include "platform/FileIo.h"
#include "platform/SequentialReader.h"

namespace mp3 {

// Every kCheckpointStep-th frame's offset is kept, as far as the frames
// have been read: a cut, or a check's decode, starts reading at one.
inline constexpr std::uint64_t kCheckpointStep = 8;
// Reservoir bytes reach back at most 511 bytes: this many frames hold them.
inline constexpr std::uint64_t kReservoirFrames = 32;

// How a header is confirmed as a frame's by what stands where it says the
// next frame starts.
enum class Confirm {
    // A frame of the stream being cut: followed by a layer III header, a
    // tag, or the end of the file. Junk that looks like a header is
    // followed by none of these.
    AsOurs,
    // A layer III frame of any stream: followed by a header of the same
    // stream. Used where no stream is known yet (the first frame), and to
    // tell a real change of format from junk.
    ByItsStream,
};

// One frame a walk took.
struct Frame {
    std::uint64_t number = 0;  // 0 = the first audio frame
    std::uint64_t offset = 0;
    std::size_t size = 0;
    FrameHeader header;
    const unsigned char* bytes = nullptr;  // valid until the walk moves on
};

// What walks have learned of the frames: where frame i·kCheckpointStep
// starts, for i from `firstCheckpoint` on; the junk and tags between
// frames, in file order; and how many frames there are, once a walk has
// reached the end.
struct WalkFindings {
    std::uint64_t firstCheckpoint = 0;
    std::vector<std::uint64_t> checkpoints;
    std::vector<decode::ByteRun> skipped;
    std::optional<std::uint64_t> frameCount;

    void Skip(std::uint64_t from, std::uint64_t length);
};

class SourceScan {
public:
    // Opens `path` and reads its head: CutFailure::Source when it cannot be
    // read or is not a layer III stream.
    static CutOutcome<std::unique_ptr<SourceScan>> Open(const std::string& path);
    // The same for the file open at `fd`, which stays the caller's (the scan
    // reads through a duplicate of it; `path` only names it in messages).
    static CutOutcome<std::unique_ptr<SourceScan>> Open(int fd, const std::string& path);
    ~SourceScan();
    SourceScan(const SourceScan&) = delete;
    SourceScan& operator=(const SourceScan&) = delete;

    // The file, as opened and checked; it is read through nothing else.
    const std::string& Path() const { return m_path; }
    int Fd() const { return m_file.Get(); }
    std::uint64_t FileSize() const { return m_fileSize; }

    // The stream's format, as its first frame has it.
    const FrameHeader& First() const { return m_first; }
    bool FreeFormat() const { return m_freeFormat; }
    // A free-format frame's size without its padding byte (0 otherwise).
    std::size_t FreeFormatBase() const { return m_freeBase; }
    std::uint64_t SamplesPerFrame() const { return std::uint64_t(m_first.SamplesPerFrame()); }
    std::size_t FrameSize(const FrameHeader& h) const
    {
        return m_freeFormat ? m_freeBase + (h.padding ? 1 : 0) : h.FrameBytes();
    }
    // True for a header of this stream.
    bool Ours(const FrameHeader& h) const { return h.SameStream(m_first) && (h.bitrateIndex == 0) == m_freeFormat; }
    // Enough frames ahead of a place for every frame from there on to
    // decode as it does in a decode from the start: the reservoir's reach,
    // then the overlap and the synthesis filter.
    std::uint64_t Preroll() const;

    // The source's LAME tag, when ffmpeg trims by its delay and padding.
    const std::array<unsigned char, 36>* GaplessLame() const { return m_gapless ? &m_tag->lame : nullptr; }
    // Played samples become raw ones (frame f decodes to raw samples
    // [f·spf, (f+1)·spf)): ffmpeg leaves out the first `lead` raw samples,
    // and where the tag's frame count ends, its padding.
    std::uint64_t ToRaw(std::uint64_t played) const;
    // How many samples `frames` frames play.
    std::uint64_t Played(std::uint64_t frames) const;
    // Where the tag's count ends before the end of the stream (files joined
    // end to end): the played sample there and the frame that holds it.
    struct Join {
        std::uint64_t sample = 0;
        std::uint64_t frame = 0;
    };
    std::optional<Join> JoinInside() const;

    // Whether frame `number` exists, reading the frames up to it (or to the end).
    CutOutcome<bool> HasFrame(std::uint64_t number);
    // The byte where frame `number`, which exists, starts.
    std::uint64_t FrameOffset(std::uint64_t number);
    // Reads the frames up to frame `number` (or to the end), when they have
    // not been read yet, in two halves at once where the stream lets the
    // second half's start be foreseen (see ScanAhead.cpp). Learns only what a
    // walk from the start would; a walk goes on from there.
    void ReadAhead(std::uint64_t number);
    // The number of frames, once a walk has reached the end of the audio.
    const std::optional<std::uint64_t>& FrameCount() const { return m_found.frameCount; }
    // Where a decoder of the caller's own starts to decode played sample
    // `from` as a decode from the start does (ExactSource::RunsFrom); reads
    // the frames up to there. nullopt when they cannot be read.
    std::optional<DecodeRuns> RunsFrom(std::uint64_t from);
    // The refusal of a cut whose END, sample `end`, the source does not reach.
    platform::Failure<CutError> PastTheEnd(std::uint64_t end, const std::string& name) const;

    // What the walks have learned: the offset of frame i·kCheckpointStep
    // for each i so far, and the junk and tags between frames, in file order.
    const std::vector<std::uint64_t>& Checkpoints() const { return m_found.checkpoints; }
    const std::vector<decode::ByteRun>& Skipped() const { return m_found.skipped; }

private:
    friend class FrameWalk;
    SourceScan() = default;

    CutOutcome<void> Adopt(int fd, const std::string& path);
    CutOutcome<std::uint64_t> FindFirstFrame();
    CutOutcome<void> FindFreeFormatSize(std::uint64_t audioStart);
    void ReadHeaderFrame(std::uint64_t audioStart);
    // The frame header at `at` when what follows confirms it (see Confirm).
    std::optional<FrameHeader> ConfirmedFrame(platform::SequentialReader& reader, std::uint64_t at,
                                              Confirm how) const;
    bool FollowedByAudio(platform::SequentialReader& reader, std::uint64_t at, const FrameHeader& h) const;
    // Where frame `number` starts if the stream keeps its first audio
    // frame's bit rate and nothing stands between frames (ScanAhead.cpp).
    std::optional<std::uint64_t> ForeseeFrame(platform::SequentialReader& reader, std::uint64_t number) const;

    std::string m_path;
    platform::FileDescriptor m_file;
    std::uint64_t m_fileSize = 0;
    // Set when opened, then only read: walks on other threads may read them.
    FrameHeader m_first;
    bool m_freeFormat = false;
    std::size_t m_freeBase = 0;
    std::uint64_t m_framesStart = 0;  // the first audio frame, after any Xing/Info/VBRI frame
    std::optional<InfoTag> m_tag;     // of the Xing/Info frame before the audio
    bool m_gapless = false;           // ffmpeg trims by the tag's delay and padding
    std::uint64_t m_lead = 0;         // raw samples trimmed at the start
    // Raw samples ffmpeg drops where the tag's frame count ends (its
    // padding), and the frame there: the end of the stream in an ordinary
    // file, the join in one that goes on.
    std::uint64_t m_discardFrom = 0;
    std::uint64_t m_discardTo = 0;
    std::uint64_t m_discardFrame = 0;
    // The scan's own walks read through this and learn into m_found.
    std::unique_ptr<platform::SequentialReader> m_reader;
    WalkFindings m_found;
};

// Reads the frames in order from a checkpoint, as ffmpeg takes them: junk,
// tags and the bytes of a false header between frames are passed over.
class FrameWalk {
public:
    // From checkpoint `checkpoint` (below Checkpoints().size()).
    FrameWalk(SourceScan& source, std::size_t checkpoint);
    // From the checkpoint at or before frame `number`, as far as known.
    static FrameWalk Before(SourceScan& source, std::uint64_t number);
    // A walk of its own: through `reader`, learning into `found`, from
    // frame `number` at `offset`.
    FrameWalk(const SourceScan& stream, platform::SequentialReader& reader, WalkFindings& found, std::uint64_t number,
              std::uint64_t offset);

    // The next frame: true with it, false at the end of the audio, and
    // CutFailure::Source when the frames cannot be read or the format changes.
    CutOutcome<bool> Next(Frame& frame);

private:
    CutOutcome<bool> PassJunk();
    CutOutcome<bool> Take(const FrameHeader& header, Frame& frame);
    CutOutcome<bool> End();

    const SourceScan& m_stream;
    platform::SequentialReader& m_reader;
    WalkFindings& m_found;
    std::uint64_t m_number;
    std::uint64_t m_offset;
};

}  // namespace mp3
