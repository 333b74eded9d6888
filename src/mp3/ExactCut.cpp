#include "mp3/ExactCut.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/StreamDecoder.h"
#include "mp3/FramePlan.h"
#include "mp3/InfoFrame.h"
#include "mp3/LameCrc.h"
#include "platform/BigEndian.h"
#include "platform/NewFile.h"
#include "tags/CarriedTags.h"

namespace mp3 {

namespace {

// Reads a file front to back through one fixed buffer, so that a scan of
// any length holds no more than that buffer.
class SequentialReader {
public:
    explicit SequentialReader(int fd) : m_fd(fd), m_buffer(1 << 20) {}

    // `n` bytes at `offset`, or nullptr when the file ends first (or a read
    // fails: then Failed() is true). `n` must be far below the buffer's size.
    const unsigned char* At(std::uint64_t offset, std::size_t n)
    {
        if (offset >= m_start && offset + n <= m_start + m_length)
            return m_buffer.data() + (offset - m_start);
        m_start = offset;
        m_length = 0;
        while (m_length < m_buffer.size()) {
            const ssize_t got = ::pread(m_fd, m_buffer.data() + m_length, m_buffer.size() - m_length,
                                        static_cast<off_t>(offset + m_length));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                m_failed = true;
                break;
            }
            if (got == 0)
                break;
            m_length += std::size_t(got);
        }
        return n <= m_length ? m_buffer.data() : nullptr;
    }
    bool Failed() const { return m_failed; }

private:
    int m_fd;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    bool m_failed = false;
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string Seconds(std::uint64_t samples, int rate)
{
    char text[64];
    const std::uint64_t ms = (samples * 1000 + std::uint64_t(rate) / 2) / std::uint64_t(rate);
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string OutputError(const std::string& path, int err)
{
    switch (err) {
    case EEXIST: return path + " already exists; it is never replaced";
    case EACCES:
    case EPERM:
    case EROFS: return "no permission to write " + path;
    case ENOSPC:
    case EDQUOT: return "no space left to write " + path;
    case ENOENT:
    case ENOTDIR: return "the folder of " + path + " does not exist";
    default: return "cannot write " + path + ": " + std::strerror(err);
    }
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n, int& err)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

// The size of the ID3v2 tag whose 10-byte header is at `p`, footer
// included; 0 when there is none.
std::uint64_t Id3v2Size(const unsigned char* p)
{
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
        return 0;
    const std::uint64_t size = std::uint64_t(p[6]) << 21 | std::uint64_t(p[7]) << 14 | std::uint64_t(p[8]) << 7 | p[9];
    return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

// Skips the ID3v2 tags at the start: the offset of the first byte after them.
std::uint64_t SkipId3v2(SequentialReader& reader)
{
    std::uint64_t at = 0;
    while (const unsigned char* p = reader.At(at, 10)) {
        const std::uint64_t size = Id3v2Size(p);
        if (size == 0)
            break;
        at += size;
    }
    return at;
}

bool LooksLikeTrailingTag(const unsigned char* p, std::size_t available)
{
    return (available >= 3 && std::memcmp(p, "TAG", 3) == 0) ||
           (available >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) ||
           (available >= 6 && std::memcmp(p, "LYRICS", 6) == 0);
}

// The fixed fields a free-format stream's frames share (all but padding and
// the bits that may change from frame to frame).
constexpr std::uint32_t kFreeFormatMask = 0xFFFFFCC0u;

// Every kCheckpointStep-th frame's offset is kept, as far as the frames
// have been read: a cut, or a check's decode, starts reading at one.
constexpr std::uint64_t kCheckpointStep = 8;
// Reservoir bytes reach back at most 511 bytes: this many frames hold them.
constexpr std::uint64_t kReservoirFrames = 32;
// How far past junk between frames the next frame is looked for before the
// audio counts as ended (a long run of zeros is no audio).
constexpr std::uint64_t kResyncBytes = 64 * 1024;

// One frame the scan took.
struct Frame {
    std::uint64_t number = 0;  // 0 = the first audio frame
    std::uint64_t offset = 0;
    std::size_t size = 0;
    FrameHeader header;
    const unsigned char* bytes = nullptr;  // valid until the walk moves on
};

bool IsVbriFrame(const unsigned char* frame, std::size_t size)
{
    return size >= 4 + 32 + 6 && std::memcmp(frame + 36, "VBRI", 4) == 0 && frame[40] == 0 && frame[41] == 1;
}

}  // namespace

struct ExactSource::State {
    std::string path;
    Fd in;
    std::uint64_t fileSize = 0;
    std::unique_ptr<SequentialReader> reader;
    FrameHeader first;
    bool freeFormat = false;
    std::size_t freeBase = 0;      // a free-format frame's size without padding
    std::uint64_t framesStart = 0; // the first audio frame, after any Xing/Info/VBRI frame
    std::optional<InfoTag> tag;    // of the Xing/Info frame before the audio
    bool gapless = false;          // ffmpeg trims by the tag's delay and padding
    std::uint64_t lead = 0;        // raw samples trimmed at the start
    // Raw samples ffmpeg drops where the tag's frame count ends (its
    // padding), and the frame there: the end of the stream in an ordinary
    // file, the join in one that goes on.
    std::uint64_t discardFrom = 0;
    std::uint64_t discardTo = 0;
    std::uint64_t discardFrame = 0;
    std::vector<std::uint64_t> checkpoints;  // offset of frame i·kCheckpointStep
    std::vector<decode::ByteRun> skipped;            // junk and tags between frames, in file order
    std::optional<std::uint64_t> frameCount; // once the frames have been read to the end
    std::string failure;                     // why reading the frames stopped short

    std::uint64_t SamplesPerFrame() const { return std::uint64_t(first.SamplesPerFrame()); }
    std::size_t FrameSize(const FrameHeader& h) const
    {
        return freeFormat ? freeBase + (h.padding ? 1 : 0) : h.FrameBytes();
    }
    bool Ours(const FrameHeader& h) const { return h.SameStream(first) && (h.bitrateIndex == 0) == freeFormat; }
    bool HasDiscard() const { return discardTo > discardFrom; }

    // The played sample `played` in the decoded stream.
    std::uint64_t ToRaw(std::uint64_t played) const
    {
        const std::uint64_t raw = played + lead;
        return HasDiscard() && raw >= discardFrom ? raw + (discardTo - discardFrom) : raw;
    }
    // How many samples `frames` frames play.
    std::uint64_t Played(std::uint64_t frames) const
    {
        const std::uint64_t raw = frames * SamplesPerFrame();
        std::uint64_t dropped = lead;
        if (HasDiscard() && raw > discardFrom)
            dropped += std::min(raw, discardTo) - discardFrom;
        return raw > dropped ? raw - dropped : 0;
    }

    // True when what follows a frame with header `h` at `at` lets it be a
    // frame: another header, a tag, or the end of the file. Junk that
    // happens to look like a header is followed by none of these.
    bool FollowedByAudio(std::uint64_t at, const FrameHeader& h)
    {
        const std::uint64_t next = at + FrameSize(h);
        if (next + 4 > fileSize)
            return true;
        const std::size_t available = std::size_t(std::min<std::uint64_t>(fileSize - next, 8));
        const unsigned char* q = reader->At(next, available);
        if (!q)
            return true;
        const auto after = ParseFrameHeader(q);
        return (after && after->layer == 3) || LooksLikeTrailingTag(q, available) || std::memcmp(q, "ID3", 3) == 0;
    }
    // True when a header of another stream at `at` is followed by another
    // of its own: the format really changes there.
    bool StartsOtherStream(std::uint64_t at, const FrameHeader& h)
    {
        if (h.layer != 3 || h.FrameBytes() == 0)
            return false;
        const unsigned char* q = reader->At(at + h.FrameBytes(), 4);
        const auto after = q ? ParseFrameHeader(q) : std::nullopt;
        return after && after->SameStream(h);
    }
    // Enough frames ahead of a place for every frame from there on to
    // decode as it does in a decode from the start: the reservoir's reach,
    // then the overlap and the synthesis filter.
    std::uint64_t Preroll() const
    {
        const std::size_t reach = first.version == MpegVersion::Mpeg1 ? 511 : 255;
        const std::size_t frameBytes = freeFormat ? freeBase : first.FrameBytesAt(1, false);
        const std::size_t mainData =
            std::max<std::size_t>(1, frameBytes - std::min(frameBytes, first.MainDataOffset()));
        return 3 + (reach + mainData - 1) / mainData;
    }
    void Skip(std::uint64_t from, std::uint64_t length)
    {
        if (skipped.empty() || from > skipped.back().offset)
            skipped.push_back({from, length});
    }
};

namespace {

// Reads the frames in order from a checkpoint, as ffmpeg takes them: junk,
// tags and the bytes of a false header between frames are passed over.
class FrameWalk {
public:
    FrameWalk(ExactSource::State& source, std::size_t checkpoint)
        : m_source(source), m_number(checkpoint * kCheckpointStep), m_offset(source.checkpoints[checkpoint])
    {
    }

    // The next frame; false at the end of the audio, or when the frames
    // cannot be read (then source.failure says why).
    bool Next(Frame& frame)
    {
        ExactSource::State& s = m_source;
        SequentialReader& reader = *s.reader;
        std::optional<FrameHeader> header;
        for (;;) {
            const unsigned char* p = reader.At(m_offset, 4);
            if (!p)
                return End();
            header = ParseFrameHeader(p);
            if (header && s.Ours(*header) && s.FollowedByAudio(m_offset, *header))
                break;
            if (header && !s.Ours(*header) && s.StartsOtherStream(m_offset, *header))
                return Fail(s.path + ": the format changes at byte " + std::to_string(m_offset) +
                            " (MPEG version, layer, sample rate or channels); such a file is not cut");
            const std::uint64_t left = s.fileSize - m_offset;
            const std::size_t available = std::size_t(std::min<std::uint64_t>(left, 10));
            p = reader.At(m_offset, available);
            if (available == 10) {
                // A tag between frames (files joined end to end) is passed over whole.
                std::uint64_t tag = Id3v2Size(p);
                if (tag == 0 && std::memcmp(p, "TAG", 3) == 0 && left > 128 + 4) {
                    const unsigned char* q = reader.At(m_offset + 128, 4);
                    const auto after = q ? ParseFrameHeader(q) : std::nullopt;
                    if (after && s.Ours(*after) && s.FollowedByAudio(m_offset + 128, *after))
                        tag = 128;
                }
                if (tag != 0 && tag < left) {
                    s.Skip(m_offset, tag);
                    m_offset += tag;
                    continue;
                }
            }
            if (LooksLikeTrailingTag(p, std::min<std::size_t>(available, 8)))
                return End();
            // Junk: resume at the next header of this stream that is
            // followed as a frame's should be; none near means the audio ended.
            std::uint64_t at = m_offset + 1;
            bool found = false;
            for (; at < m_offset + kResyncBytes && !found; ++at) {
                const unsigned char* q = reader.At(at, 4);
                if (!q)
                    break;
                const auto candidate = ParseFrameHeader(q);
                found = candidate && s.Ours(*candidate) && s.FollowedByAudio(at, *candidate);
            }
            if (!found)
                return End();
            --at;
            s.Skip(m_offset, at - m_offset);
            m_offset = at;
        }
        const std::size_t size = s.FrameSize(*header);
        const unsigned char* bytes = reader.At(m_offset, size);
        if (!bytes)
            return End();  // a frame cut short at the end of the file plays nothing
        if (size < header->MainDataOffset())
            return Fail(s.path + ": a frame at byte " + std::to_string(m_offset) + " is too short to be layer III");
        if (m_number % kCheckpointStep == 0 && m_number / kCheckpointStep == s.checkpoints.size())
            s.checkpoints.push_back(m_offset);
        frame.number = m_number;
        frame.offset = m_offset;
        frame.size = size;
        frame.header = *header;
        frame.bytes = bytes;
        m_offset += size;
        ++m_number;
        return true;
    }

private:
    bool End()
    {
        ExactSource::State& s = m_source;
        if (s.reader->Failed())
            return Fail("cannot read " + s.path + ": " + std::strerror(EIO));
        s.frameCount = m_number;
        return false;
    }
    bool Fail(std::string why)
    {
        m_source.failure = std::move(why);
        return false;
    }

    ExactSource::State& m_source;
    std::uint64_t m_number;
    std::uint64_t m_offset;
};

// Reads every frame up to `number` (or the end). False when the frame does
// not exist or the frames cannot be read.
bool HasFrame(ExactSource::State& s, std::uint64_t number)
{
    if (number / kCheckpointStep < s.checkpoints.size() && number % kCheckpointStep == 0)
        return true;
    if (s.frameCount)
        return number < *s.frameCount;
    FrameWalk walk(s, s.checkpoints.size() - 1);
    Frame frame;
    while (walk.Next(frame))
        if (frame.number == number)
            return true;
    return false;
}

}  // namespace

ExactSource::ExactSource(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ExactSource::~ExactSource() = default;

int ExactSource::SampleRate() const
{
    return m_state->first.SampleRate();
}

int ExactSource::Channels() const
{
    return m_state->first.Channels();
}

std::optional<std::uint64_t> ExactSource::Samples()
{
    State& s = *m_state;
    if (!s.frameCount)
        HasFrame(s, std::numeric_limits<std::uint64_t>::max());
    if (!s.frameCount)
        return std::nullopt;
    return s.Played(*s.frameCount);
}

int ExactSource::Descriptor() const
{
    return m_state->in.fd;
}

const std::string& ExactSource::Path() const
{
    return m_state->path;
}

std::unique_ptr<ExactSource> ExactSource::Open(const std::string& path, ExactCutResult& failure)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failure.ok = false;
        failure.failure = CutFailure::Source;
        failure.message = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto source = Open(fd, path, failure);
    ::close(fd);
    return source;
}

std::unique_ptr<ExactSource> ExactSource::Open(int fd, const std::string& path, ExactCutResult& failure)
{
    auto fail = [&failure](std::string message) {
        failure.ok = false;
        failure.failure = CutFailure::Source;
        failure.message = std::move(message);
        return nullptr;
    };
    auto state = std::make_unique<State>();
    State& s = *state;
    s.path = path;
    s.in.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (s.in.fd < 0)
        return fail("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(s.in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path + " is not a regular file");
    s.fileSize = std::uint64_t(st.st_size);
    s.reader = std::make_unique<SequentialReader>(s.in.fd);
    SequentialReader& reader = *s.reader;

    // The first frame decides the stream's format.
    std::uint64_t audioStart = SkipId3v2(reader);
    const unsigned char* p = reader.At(audioStart, 4);
    if (!p || !ParseFrameHeader(p)) {
        // Some files hold zeros or junk between the tag and the first frame,
        // which the decoders search past: so does the cut, for a layer III
        // header that another one of the same stream follows where it says.
        for (std::uint64_t at = audioStart + 1; at < audioStart + 65536; ++at) {
            const unsigned char* q = reader.At(at, 4);
            if (!q)
                break;
            const auto h = ParseFrameHeader(q);
            if (!h || h->layer != 3 || h->FrameBytes() == 0)
                continue;
            const unsigned char* n = reader.At(at + h->FrameBytes(), 4);
            const auto next = n ? ParseFrameHeader(n) : std::nullopt;
            if (next && next->SameStream(*h)) {
                audioStart = at;
                p = reader.At(audioStart, 4);
                break;
            }
        }
    }
    const auto first = p ? ParseFrameHeader(p) : std::nullopt;
    if (!first)
        return fail(path + " is not an MP3 file (no MPEG audio frame where the audio should start)");
    if (first->layer != 3)
        return fail(path + " is MPEG layer " + std::to_string(first->layer) +
                    " audio; only layer III (MP3) can be cut exactly");
    s.first = *first;
    s.freeFormat = first->bitrateIndex == 0;
    if (s.freeFormat) {
        // A free-format frame ends where the next one with the same fixed fields starts.
        const std::size_t from = first->MainDataOffset() + 1;
        const std::size_t available = std::size_t(std::min<std::uint64_t>(8192, s.fileSize - audioStart));
        const unsigned char* q = reader.At(audioStart, available);
        for (std::size_t i = from; q && i + 4 <= available; ++i) {
            const std::uint32_t v = std::uint32_t(q[i]) << 24 | std::uint32_t(q[i + 1]) << 16 |
                                    std::uint32_t(q[i + 2]) << 8 | q[i + 3];
            if ((v & kFreeFormatMask) == (first->raw & kFreeFormatMask)) {
                s.freeBase = i - (first->padding ? 1 : 0);
                break;
            }
        }
        if (s.freeBase == 0)
            return fail(path + " is a free-format stream whose frame size cannot be found");
    }

    // A Xing/Info frame with a count, or a VBRI frame, is no audio for
    // ffmpeg; only a LAME tag with a version string it knows makes it trim.
    s.framesStart = audioStart;
    const std::size_t size = s.FrameSize(*first);
    if (const unsigned char* f = reader.At(audioStart, size)) {
        s.tag = ParseInfoFrame(*first, f, size);
        if (s.tag && !s.tag->frames && !s.tag->bytes)
            s.tag.reset();
        if (s.tag || IsVbriFrame(f, size))
            s.framesStart += size;
    }
    s.gapless = s.tag && s.tag->hasLame && GaplessVersionString(s.tag->lame.data());
    if (s.gapless) {
        s.lead = s.tag->encoderDelay + kDecoderDelay;
        std::optional<std::uint32_t> frames = s.tag->frames;
        if (s.tag->bytes && *s.tag->bytes) {
            // Far more bytes than the tag counts: files joined end to end,
            // whose count ffmpeg ignores (and with it the padding).
            const std::uint64_t bytes = *s.tag->bytes;
            const std::uint64_t have = s.fileSize > audioStart + 4 ? s.fileSize - audioStart - 4 : 0;
            if (have > bytes && have - bytes > bytes >> 4)
                frames.reset();
        }
        if (frames && *frames) {
            const std::uint64_t end = std::uint64_t(*frames) * s.SamplesPerFrame();
            const std::uint64_t from = end + kDecoderDelay > s.tag->padding ? end + kDecoderDelay - s.tag->padding : 0;
            if (from < end) {
                s.discardFrom = std::max(from, s.lead);
                s.discardTo = std::max(end, s.discardFrom);
                s.discardFrame = *frames;
            }
        }
    }
    s.checkpoints.push_back(s.framesStart);
    return std::unique_ptr<ExactSource>(new ExactSource(std::move(state)));
}

namespace {

// The text for a count of samples: seconds, and the samples as well when
// `other` reads the same in seconds.
std::string SecondsApart(std::uint64_t samples, std::uint64_t other, int rate)
{
    std::string text = Seconds(samples, rate);
    if (text == Seconds(other, rate))
        text += ", sample " + std::to_string(samples);
    return text;
}

// What the writing step needs from the walk over the kept frames.
struct Assembly {
    std::uint16_t musicCrc = 0;    // LameCrc16 of the audio after the Info frame
    std::uint64_t audioBytes = 0;  // after the Info frame
    std::array<std::uint64_t, 100> tocOffsets{};
    bool sameBitrate = true;
    std::vector<std::uint64_t> outputCheckpoints;  // offset of output frame i·kCheckpointStep, after the Info frame
    std::uint64_t sourceEnd = 0;                   // the end of the last kept source frame
    DamageReport damage;                           // of the kept frames
};

// Hands frames of the cut to the editor, when it wants them.
class Editing {
public:
    Editing(const FrameEditor& editor, const CutPlan& plan, const FramePlan& frames)
        : m_editor(editor), m_frames(frames), m_samplesPerFrame(plan.samplesPerFrame),
          m_outputLead(std::int64_t(frames.encoderDelay + kDecoderDelay))
    {
        if (editor.ranges && editor.edit)
            m_ranges = editor.ranges(plan);
    }
    bool Wants(std::uint64_t outputIndex, int granules) const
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
    void Edit(std::vector<unsigned char>& bytes, std::uint64_t outputIndex, bool built) const
    {
        EditableFrame frame;
        frame.bytes = bytes.data();
        frame.size = bytes.size();
        frame.header = *ParseFrameHeader(bytes.data());
        frame.side = ParseSideInfo(frame.header, bytes.data());
        frame.outputIndex = static_cast<std::uint32_t>(outputIndex);
        frame.leadIn = outputIndex < m_frames.leadIn;
        frame.built = built;
        for (int g = 0; g < frame.header.Granules(); ++g)
            frame.granuleOutputStart[g] = GranuleStart(outputIndex, g);
        m_editor.edit(frame);
        UpdateFrameCrc(frame.header, bytes.data());
    }

private:
    std::int64_t GranuleStart(std::uint64_t outputIndex, int granule) const
    {
        return std::int64_t(outputIndex) * m_samplesPerFrame + granule * kGranuleSamples - m_outputLead;
    }

    const FrameEditor& m_editor;
    const FramePlan& m_frames;
    std::int64_t m_samplesPerFrame;
    std::int64_t m_outputLead;
    std::vector<SampleRange> m_ranges;
};

// How many frames after the first kept one are enough to see ffmpeg's
// reading of the cut meet its reading of the source again.
constexpr std::uint64_t kStartFrames = 8;

// The frame that carries the reservoir into the cut: from the source's
// frames before the first kept one (the reservoir's bytes, and what ffmpeg
// held of them) and the first kept ones (see PlanReservoirFrame).
ReservoirChoice PlanStart(ExactSource::State& s, const FramePlan& frames)
{
    const std::uint64_t from = frames.firstKept > kReservoirFrames ? frames.firstKept - kReservoirFrames : 0;
    const std::uint64_t last = std::min(frames.firstKept + kStartFrames, frames.lastWanted);
    FrameWalk walk(s, std::size_t(std::min<std::uint64_t>(from / kCheckpointStep, s.checkpoints.size() - 1)));
    std::vector<std::vector<unsigned char>> copies;
    std::vector<unsigned char> reservoir;  // the latest main-data bytes before firstKept
    std::size_t firstKept = 0;
    Frame frame;
    while (walk.Next(frame) && frame.number <= last) {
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
    if (copies.size() <= firstKept)
        return {};  // the source ends first, which the assembly reports
    std::vector<FrameBytes> list;
    for (const std::vector<unsigned char>& copy : copies)
        list.push_back({*ParseFrameHeader(copy.data()), copy.data(), copy.size()});
    if (s.freeFormat)  // ffmpeg reads none of it: the plain frame
        return ChooseReservoirFrame({list[firstKept]}, std::nullopt, reservoir);
    return PlanReservoirFrame(list, firstKept, from == 0, reservoir);
}

// Writes the cut's frames after the Info frame as they come: made or
// edited frames at once (so none is held for long), runs of the source's
// frames copied unchanged by the kernel in one go.
class PieceWriter {
public:
    PieceWriter(int in, int out) : m_in(in), m_out(out) {}
    bool Copy(std::uint64_t offset, std::uint64_t length)
    {
        if (m_runLength > 0 && m_runOffset + m_runLength == offset) {
            m_runLength += length;
            return true;
        }
        if (!Flush())
            return false;
        m_runOffset = offset;
        m_runLength = length;
        return true;
    }
    bool Write(const std::vector<unsigned char>& bytes)
    {
        return Flush() && WriteAll(m_out, bytes.data(), bytes.size(), m_error);
    }
    bool Flush()
    {
        const std::uint64_t length = m_runLength;
        m_runLength = 0;
        return length == 0 || platform::CopyRange(m_in, m_runOffset, m_out, length, m_error);
    }
    int Error() const { return m_error; }

private:
    int m_in, m_out;
    std::uint64_t m_runOffset = 0;
    std::uint64_t m_runLength = 0;
    int m_error = 0;
};

// Walks the source from well before the first kept frame to the last one,
// writing the kept frames. "" on success, else the reason (a write error
// when writer.Error() is set).
std::string AssembleFrames(ExactSource::State& s, const FramePlan& frames, std::vector<unsigned char> built,
                           const Editing& editing, Assembly& out, PieceWriter& writer)
{
    FrameWalk walk(s, std::size_t(std::min<std::uint64_t>(frames.firstKept / kCheckpointStep, s.checkpoints.size() - 1)));
    // Where ffmpeg stops playing the cut: its padding is trimmed by position.
    const std::uint64_t playedEnd = frames.audioFrames * s.SamplesPerFrame() - frames.padding + kDecoderDelay;
    // Where it starts: its trim of the start counts the samples it decoded,
    // so every rejected frame before that place moves it on by a frame.
    const std::uint64_t playedStart = frames.encoderDelay + kDecoderDelay;
    std::uint64_t outputIndex = 0;
    std::size_t nextToc = 0;
    int keptBitrate = -1;
    auto addOutputFrame = [&](std::uint64_t size) {
        if (outputIndex % kCheckpointStep == 0)
            out.outputCheckpoints.push_back(out.audioBytes);
        while (nextToc < 100 && nextToc * frames.audioFrames / 100 == outputIndex)
            out.tocOffsets[nextToc++] = out.audioBytes;
        out.audioBytes += size;
        ++outputIndex;
    };
    auto writeMade = [&](const std::vector<unsigned char>& bytes) {
        addOutputFrame(bytes.size());
        out.musicCrc = LameCrc16(bytes.data(), bytes.size(), out.musicCrc);
        return writer.Write(bytes);
    };
    const int granules = s.first.Granules();
    Frame frame;
    while (walk.Next(frame)) {
        if (frame.number < frames.firstKept)
            continue;
        if (frame.number == frames.firstKept) {
            if (built.empty())
                break;
            if (editing.Wants(outputIndex, granules))
                editing.Edit(built, outputIndex, true);
            if (!writeMade(built))
                return "cannot write";
        }
        // A frame ffmpeg rejects plays nothing there, as in the source.
        if (const DropCause cause = s.freeFormat ? DropCause::None : DropCauseOf(frame.header, frame.bytes);
            cause != DropCause::None) {
            if (out.damage.dropped++ == 0)
                out.damage.cause = cause;
            const std::uint64_t at = outputIndex * s.SamplesPerFrame();
            if (at < playedEnd)
                out.damage.ffmpegShortBy += std::min(s.SamplesPerFrame(), playedEnd - at);
            if (at <= playedStart + out.damage.ffmpegLateBy)
                out.damage.ffmpegLateBy += s.SamplesPerFrame();
        }
        if (keptBitrate < 0)
            keptBitrate = frame.header.bitrateIndex;
        out.sameBitrate = out.sameBitrate && keptBitrate == frame.header.bitrateIndex;
        if (editing.Wants(outputIndex, granules)) {
            std::vector<unsigned char> edited(frame.bytes, frame.bytes + frame.size);
            editing.Edit(edited, outputIndex, false);
            if (!writeMade(edited))
                return "cannot write";
        } else {
            addOutputFrame(frame.size);
            out.musicCrc = LameCrc16(frame.bytes, frame.size, out.musicCrc);
            if (!writer.Copy(frame.offset, frame.size))
                return "cannot write";
        }
        if (frame.number == frames.lastWanted) {
            if (!writer.Flush())
                return "cannot write";
            out.sourceEnd = frame.offset + frame.size;
            // One frame more tells whether the source ends here, and so its length.
            walk.Next(frame);
            s.failure.clear();
            return "";
        }
    }
    return s.failure.empty() ? "the source ends before the cut" : s.failure;
}

// The written cut and the source, decoded by libmpg123 from their
// descriptors: the cut's frames from its built frame on, the source's frames
// as the scan took them (junk and tags between them left out, header frames
// decoded as the silence they are), both untrimmed, so that output sample p
// and source sample start + p stand at known places in the two decodes.
class CheckDecodes {
public:
    CheckDecodes(ExactSource::State& source, int outputFd, std::uint64_t outputFramesAt, const Assembly& assembly,
                 std::uint64_t outputEnd, std::uint64_t sourceRawStart, std::uint64_t outputLead)
        : m_song(source), m_outputFd(outputFd), m_outputFramesAt(outputFramesAt), m_assembly(assembly),
          m_outputEnd(outputEnd), m_sourceRawStart(sourceRawStart), m_outputLead(outputLead)
    {
        m_preroll = source.Preroll();
    }

    // Output samples [from, from + n) and the source's at the same place.
    bool Read(std::uint64_t from, std::size_t n, std::vector<std::int16_t>& output, std::vector<std::int16_t>& source)
    {
        if (from != m_next && !OpenAt(from))
            return false;
        const std::size_t gotOutput = m_output->Read(output, n);
        const std::size_t gotSource = m_sourceDecode->Read(source, n);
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
    // is read up to raw sample `raw`.
    std::unique_ptr<decode::StreamDecoder> DecodeFrom(int fd, std::vector<decode::ByteRun> runs, std::uint64_t firstFrame, std::uint64_t raw)
    {
        auto reader = decode::StreamDecoder::Open(fd, std::move(runs), {false, true});
        if (!reader) {
            m_problem = "the written file does not decode";
            return nullptr;
        }
        if (reader->Channels() != m_song.first.Channels() || reader->Rate() != m_song.first.SampleRate()) {
            m_problem = "the decoded format (" + std::to_string(reader->Rate()) + " Hz, " +
                        std::to_string(reader->Channels()) + " channels) is not the stream's";
            return nullptr;
        }
        std::vector<std::int16_t> skipped;
        for (std::uint64_t left = raw - firstFrame * m_song.SamplesPerFrame(); left > 0;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, 16384));
            if (reader->Read(skipped, n) != n) {
                m_problem = "the written file cannot be read back";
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

    bool OpenAt(std::uint64_t from)
    {
        m_output.reset();
        m_sourceDecode.reset();
        const std::uint64_t outputRaw = from + m_outputLead;
        const std::uint64_t outputCheckpoint =
            std::min<std::uint64_t>(CheckpointBefore(outputRaw), m_assembly.outputCheckpoints.size() - 1);
        const std::uint64_t outputAt = m_outputFramesAt + m_assembly.outputCheckpoints[outputCheckpoint];
        m_output = DecodeFrom(m_outputFd, {{outputAt, m_outputEnd - outputAt}}, outputCheckpoint * kCheckpointStep,
                              outputRaw);
        const std::uint64_t sourceRaw = m_sourceRawStart + from;
        const std::uint64_t sourceCheckpoint =
            std::min<std::uint64_t>(CheckpointBefore(sourceRaw), m_song.checkpoints.size() - 1);
        std::vector<decode::ByteRun> runs;
        std::uint64_t at = m_song.checkpoints[sourceCheckpoint];
        for (const decode::ByteRun& junk : m_song.skipped) {
            if (junk.offset < at || junk.offset >= m_assembly.sourceEnd)
                continue;
            runs.push_back({at, junk.offset - at});
            at = junk.offset + junk.length;
        }
        runs.push_back({at, m_assembly.sourceEnd - std::min(at, m_assembly.sourceEnd)});
        if (m_output)
            m_sourceDecode = DecodeFrom(m_song.in.fd, std::move(runs), sourceCheckpoint * kCheckpointStep, sourceRaw);
        return m_output && m_sourceDecode;
    }

    ExactSource::State& m_song;
    int m_outputFd;
    std::uint64_t m_outputFramesAt;  // the built frame's offset in the written file
    const Assembly& m_assembly;
    std::uint64_t m_outputEnd;
    std::uint64_t m_sourceRawStart;
    std::uint64_t m_outputLead;
    std::uint64_t m_preroll = 0;
    std::uint64_t m_next = ~std::uint64_t(0);
    std::unique_ptr<decode::StreamDecoder> m_output, m_sourceDecode;
    std::string m_problem;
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
// empty string when they agree within 1 per sample outside `skip`.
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
                           Seconds(std::uint64_t(sample), plan.sampleRate) + ") differs from the source by " +
                           std::to_string(diff);
            }
            at += n;
        }
    }
    return {};
}

}  // namespace

ExactCutResult ExactCut(const ExactCutRequest& request)
{
    const CutTime& start = request.start;
    const CutTime& end = request.end;
    ExactCutResult result;
    if (static_cast<unsigned __int128>(start.numerator) * end.denominator >=
        static_cast<unsigned __int128>(end.numerator) * start.denominator) {
        result.failure = CutFailure::Range;
        result.message = "START must be before END";
        return result;
    }
    const auto source = ExactSource::Open(request.input, result);
    if (!source)
        return result;
    return ExactCut(*source, request);
}

namespace {

// The byte where the frame `number` starts.
std::uint64_t FrameOffset(ExactSource::State& s, std::uint64_t number)
{
    FrameWalk walk(s, std::size_t(std::min<std::uint64_t>(number / kCheckpointStep, s.checkpoints.size() - 1)));
    Frame frame;
    std::uint64_t at = 0;
    while (walk.Next(frame) && frame.number <= number)
        at = frame.offset;
    return at;
}

// The fresh Info frame for the assembled cut.
std::vector<unsigned char> MakeInfoFrame(const ExactSource::State& s, const FramePlan& frames, const Assembly& assembly)
{
    InfoFrameFields fields;
    fields.vbr = !assembly.sameBitrate;
    fields.frames = static_cast<std::uint32_t>(frames.audioFrames);
    fields.encoderDelay = static_cast<std::uint32_t>(frames.encoderDelay);
    fields.padding = static_cast<std::uint32_t>(frames.padding);
    fields.sourceLame = s.gapless ? &s.tag->lame : nullptr;
    // Its size does not depend on the fields.
    const std::uint64_t infoSize = BuildInfoFrame(s.first, fields).size();
    const std::uint64_t musicBytes = infoSize + assembly.audioBytes;
    fields.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(musicBytes, 0xFFFFFFFFu));
    // Seek points from the first audio frame, so the first is 0, as LAME and FFmpeg write and read them.
    for (std::size_t i = 0; i < 100; ++i)
        fields.toc[i] = static_cast<unsigned char>(std::min<std::uint64_t>(255, assembly.tocOffsets[i] * 256 / musicBytes));
    fields.musicCrc = assembly.musicCrc;
    return BuildInfoFrame(s.first, fields);
}

// Writes `bytes` at `offset` of `fd`. false with `err`.
bool WriteAt(int fd, const std::vector<unsigned char>& bytes, std::uint64_t offset, int& err)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            err = errno;
            return false;
        }
        done += std::size_t(put);
    }
    return true;
}

// The check of the written, unnamed output (on descriptor `out`, its frames
// from `framesAt`): its length as libmpg123 reads its Info frame, its
// samples against the source's, then the editor's own checks. "" when it
// holds, else what differed.
std::string VerifyCut(ExactSource::State& s, const ExactCutRequest& request, const CutPlan& plan,
                      const FramePlan& frames, const Assembly& assembly, int out, std::uint64_t framesAt,
                      std::uint64_t rawStart)
{
    const auto whole = decode::StreamDecoder::OpenFile(out, {});
    const std::uint64_t want = plan.OutputSamples();
    if (!whole)
        return "the written file does not decode";
    if (whole->Length() != std::int64_t(want))
        return "the written file plays " + std::to_string(whole->Length()) + " samples instead of " +
               std::to_string(want);
    CheckDecodes decodes(s, out, framesAt, assembly, framesAt + assembly.audioBytes, rawStart,
                         frames.encoderDelay + kDecoderDelay);
    const std::int64_t length = std::int64_t(want);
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
        why = request.editor.check("/proc/self/fd/" + std::to_string(out), plan);
    return why;
}

}  // namespace

ExactCutResult ExactCut(ExactSource& source, const ExactCutRequest& request)
{
    ExactCutResult result;
    auto fail = [&result](CutFailure failure, std::string message, int error = 0) {
        result.ok = false;
        result.failure = failure;
        result.error = error;
        result.message = std::move(message);
        return result;
    };
    ExactSource::State& s = *source.m_state;
    s.failure.clear();
    const std::string& name = request.input;
    const CutTime& start = request.start;
    const CutTime& end = request.end;
    if (static_cast<unsigned __int128>(start.numerator) * end.denominator >=
        static_cast<unsigned __int128>(end.numerator) * start.denominator)
        return fail(CutFailure::Range, "START must be before END");

    const int rate = s.first.SampleRate();
    const std::uint64_t spf = s.SamplesPerFrame();
    const std::uint64_t startSample = start.ToSample(rate);
    const std::uint64_t endSample = end.ToSample(rate);
    if ((endSample - startSample) * 10 < std::uint64_t(rate) || endSample <= startSample)
        return fail(CutFailure::Range, "the cut is shorter than 100 ms (" +
                                           Seconds(endSample > startSample ? endSample - startSample : 0, rate) + ")");
    auto pastTheEnd = [&]() {
        if (!s.failure.empty())
            return fail(CutFailure::Source, s.failure);
        const std::uint64_t total = s.frameCount ? s.Played(*s.frameCount) : 0;
        return fail(CutFailure::Range, "END (" + SecondsApart(endSample, total, rate) + ") is past the end of " + name +
                                           " (" + SecondsApart(total, endSample, rate) + ")");
    };
    if (s.HasDiscard()) {
        // Where the tag's count ends, ffmpeg drops its padding and plays on:
        // no cut can keep both sides of that.
        const std::uint64_t joinSample = s.discardFrom - s.lead;
        if (startSample < joinSample && endSample > joinSample) {
            if (!HasFrame(s, s.discardFrame))
                return pastTheEnd();
            return fail(CutFailure::Source, name + " holds two songs joined at byte " +
                                                std::to_string(FrameOffset(s, s.discardFrame)) + " (" +
                                                Seconds(joinSample, rate) +
                                                "); a cut across the join is not made, cut each side apart");
        }
    }

    const std::uint64_t rawStart = s.ToRaw(startSample);
    const std::uint64_t rawEnd = s.ToRaw(endSample - 1) + 1;
    const FramePlan frames = PlanFrames(rawStart, rawEnd, spf);
    CutPlan& plan = result.plan;
    plan.sampleRate = rate;
    plan.channels = s.first.Channels();
    plan.version = s.first.version;
    plan.samplesPerFrame = int(spf);
    plan.startSample = startSample;
    plan.endSample = endSample;
    plan.encoderDelay = static_cast<std::uint32_t>(frames.encoderDelay);
    plan.padding = static_cast<std::uint32_t>(frames.padding);
    plan.audioFrames = static_cast<std::uint32_t>(frames.audioFrames);

    // The tag is read through the descriptor that was checked, not the name.
    tags::CarriedTags carried = tags::ReadCarriedTags(s.in.fd);
    carried.leading = tags::WithTagTexts(std::move(carried.leading), request.tagTexts);
    const std::vector<unsigned char>& tag = carried.leading;
    // The Info frame's size does not depend on its fields: the frames go
    // after it as they are read, and it is written once they are counted.
    const std::uint64_t framesAt = tag.size() + BuildInfoFrame(s.first, {}).size();
    platform::NewFile out;
    int err = 0;
    if (!out.Open(request.output, err))
        return fail(CutFailure::Output, OutputError(request.output, err), err);
    if (::lseek(out.Fd(), off_t(framesAt), SEEK_SET) < 0)
        return fail(CutFailure::Output, OutputError(request.output, errno), errno);

    const Editing editing(request.editor, plan, frames);
    Assembly assembly;
    PieceWriter writer(s.in.fd, out.Fd());
    const ReservoirChoice opening = PlanStart(s, frames);
    const std::string problem = AssembleFrames(s, frames, opening.frame, editing, assembly, writer);
    if (writer.Error() != 0)
        return fail(CutFailure::Output, OutputError(request.output, writer.Error()), writer.Error());
    if (!s.failure.empty())
        return fail(CutFailure::Source, s.failure);
    if (!problem.empty()) {
        if (!s.frameCount && !HasFrame(s, std::numeric_limits<std::uint64_t>::max()) && !s.failure.empty())
            return fail(CutFailure::Source, s.failure);
        if (s.frameCount && *s.frameCount == 0)
            return fail(CutFailure::Source, name + " is not an MP3 file (no complete frame)");
        return pastTheEnd();
    }
    // The source's length is known only when its frames have been read to
    // the end (0 otherwise); the cut needs only that they reach END.
    plan.sourceSamples = s.frameCount ? s.Played(*s.frameCount) : 0;

    const std::vector<unsigned char> info = MakeInfoFrame(s, frames, assembly);
    tags::FitTrailingTag(carried, info.size() + assembly.audioBytes);
    result.warnings = carried.warnings;
    result.damage = assembly.damage;
    result.damage.startDiffers = opening.differing;
    if (const std::string damage = DamageWarning(result.damage, rate); !damage.empty())
        result.warnings.push_back(damage);
    if (!WriteAll(out.Fd(), carried.trailing.data(), carried.trailing.size(), err) || !WriteAt(out.Fd(), tag, 0, err) ||
        !WriteAt(out.Fd(), info, tag.size(), err))
        return fail(CutFailure::Output, OutputError(request.output, err), err);
    // The disk takes the cut while it is checked. A long check (a whole
    // decode, or a fade's levels) has the cut synced on a thread of its own
    // meanwhile; it is still named only if the check passes. Otherwise, and
    // for a cut handed over unnamed, its writing is begun.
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
    const std::string problemAfter =
        VerifyCut(s, request, plan, frames, assembly, out.Fd(), framesAt, rawStart);
    if (syncing.joinable()) {
        syncing.join();
        if (syncError != 0)
            return fail(CutFailure::Output, OutputError(request.output, syncError), syncError);
        out.MarkDataSynced();
    }
    if (!problemAfter.empty())
        return fail(CutFailure::Check,
                    "the check after writing failed: " + problemAfter +
                        (opening.damageAtStart ? " (frames of the source around START are damaged, and libmpg123 "
                                                 "plays them its own way)"
                                               : "") +
                        "; " + request.output + " was not kept");

    if (request.unnamedOutput) {
        *request.unnamedOutput = std::move(out);
        result.ok = true;
        return result;
    }
    if (!out.Commit(err))
        return fail(CutFailure::Output, OutputError(request.output, err), err);
    result.ok = true;
    return result;
}

std::optional<DecodeRuns> ExactSource::RunsFrom(std::uint64_t from)
{
    State& s = *m_state;
    const std::optional<std::uint64_t> samples = Samples();
    if (!samples || from > *samples)
        return std::nullopt;
    DecodeRuns out;
    out.fromRaw = s.ToRaw(from);
    if (s.HasDiscard()) {
        out.discardFrom = s.discardFrom;
        out.discardTo = s.discardTo;
    }
    auto runsFrom = [&](std::uint64_t at) {
        for (const decode::ByteRun& junk : s.skipped) {
            if (junk.offset < at)
                continue;
            out.runs.push_back({at, junk.offset - at});
            at = junk.offset + junk.length;
        }
        out.runs.push_back({at, s.fileSize - std::min(at, s.fileSize)});
    };
    // The decode starts with a built frame that carries the reservoir of
    // the first real one, so that no frame decodes short of its main data:
    // libmpg123 skips the synthesis of such a frame, and its filter then
    // stands in another of its 16 places than in a decode from the start,
    // which changes the rounding of every float sample after it. The built
    // frame stands at a multiple of 8 frames, where a decode from the start
    // has the filter in the same place; two frames later the overlap and
    // the filter's history are the source's.
    constexpr std::uint64_t kSettle = 3;
    const std::uint64_t frame = out.fromRaw / s.SamplesPerFrame();
    if (frame < kSettle + 1 + kCheckpointStep) {
        runsFrom(s.checkpoints[0]);
        return out;
    }
    const std::uint64_t first = (frame - kSettle - 1) / kCheckpointStep * kCheckpointStep + 1;
    const std::uint64_t walkFrom = first > kReservoirFrames ? first - kReservoirFrames : 0;
    FrameWalk walk(s, std::size_t(std::min<std::uint64_t>(walkFrom / kCheckpointStep, s.checkpoints.size() - 1)));
    std::vector<unsigned char> reservoir;
    Frame at;
    while (walk.Next(at) && at.number < first) {
        reservoir.insert(reservoir.end(), at.bytes + at.header.MainDataOffset(), at.bytes + at.size);
        if (reservoir.size() > 4096)
            reservoir.erase(reservoir.begin(), reservoir.end() - 1024);
    }
    if (at.number != first)
        return std::nullopt;
    ReservoirFrameShape plain;
    plain.carry = ParseSideInfo(at.header, at.bytes).mainDataBegin;
    out.head = MakeReservoirFrame(at.header, reservoir, plain);
    out.firstRaw = (first - 1) * s.SamplesPerFrame();
    runsFrom(at.offset);
    return out;
}

}  // namespace mp3
