#include "mp3/SourceScan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "mp3/FramePlan.h"
#include "mp3/ReservoirFrame.h"
#include "mp3/SideInfo.h"
#include "platform/FileIo.h"
#include "platform/SequentialReader.h"
#include "tags/Id3v2Header.h"
#include "platform/Format.h"

namespace mp3 {

namespace {

// The fixed fields a free-format stream's frames share (all but padding and
// the bits that may change from frame to frame).
constexpr std::uint32_t kFreeFormatMask = 0xFFFFFCC0u;
// How far past junk between frames the next frame is looked for before the
// audio counts as ended (a long run of zeros is no audio); and past the
// tags at the start, the first frame.
constexpr std::uint64_t kResyncBytes = 64 * 1024;

// The size of the ID3v2 tag whose header is at `p` (`available` bytes
// there), footer included; 0 when there is none.
std::uint64_t Id3v2Size(const unsigned char* p, std::size_t available)
{
    const auto header = tags::ParseId3v2Header(p, available);
    return header ? header->TotalBytes() : 0;
}

bool LooksLikeTrailingTag(const unsigned char* p, std::size_t available)
{
    return (available >= 3 && std::memcmp(p, "TAG", 3) == 0) ||
           (available >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) ||
           (available >= 6 && std::memcmp(p, "LYRICS", 6) == 0);
}

bool IsVbriFrame(const unsigned char* frame, std::size_t size)
{
    return size >= 4 + 32 + 6 && std::memcmp(frame + 36, "VBRI", 4) == 0 && frame[40] == 0 && frame[41] == 1;
}

// The text for a count of samples: seconds, and the samples as well when
// `other` reads the same in seconds.
std::string SecondsApart(std::uint64_t samples, std::uint64_t other, int rate)
{
    std::string text = platform::SecondsText(samples, rate);
    if (text == platform::SecondsText(other, rate))
        text += ", sample " + std::to_string(samples);
    return text;
}

}  // namespace

SourceScan::~SourceScan() = default;

CutOutcome<std::unique_ptr<SourceScan>> SourceScan::Open(const std::string& path)
{
    int error = 0;
    const platform::FileDescriptor file = platform::OpenRegularFile(path, error);
    if (!file.IsOpen())
        return SourceError(error == platform::kNotRegularFile ? path + " is not a regular file"
                                                              : "cannot read " + path + ": " + std::strerror(error));
    return Open(file.Get(), path);
}

CutOutcome<std::unique_ptr<SourceScan>> SourceScan::Open(int fd, const std::string& path)
{
    std::unique_ptr<SourceScan> scan(new SourceScan);
    if (auto adopted = scan->Adopt(fd, path); !adopted)
        return platform::Fail(std::move(adopted).Error());
    const CutOutcome<std::uint64_t> audioStart = scan->FindFirstFrame();
    if (!audioStart)
        return platform::Fail(audioStart.Error());
    if (scan->m_freeFormat) {
        if (auto sized = scan->FindFreeFormatSize(*audioStart); !sized)
            return platform::Fail(std::move(sized).Error());
    }
    scan->ReadHeaderFrame(*audioStart);
    scan->m_found.checkpoints.push_back(scan->m_framesStart);
    return scan;
}

// A descriptor of the scan's own for the file open at `fd`, which stays the
// caller's.
CutOutcome<void> SourceScan::Adopt(int fd, const std::string& path)
{
    m_path = path;
    m_file.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!m_file.IsOpen())
        return SourceError("cannot read " + path + ": " + std::strerror(errno));
    const auto size = platform::RegularFileSize(m_file.Get());
    if (!size)
        return SourceError(path + " is not a regular file");
    m_fileSize = *size;
    m_reader = std::make_unique<platform::SequentialReader>(m_file.Get());
    return {};
}

std::uint64_t SourceScan::Preroll() const
{
    const std::size_t reach = m_first.version == MpegVersion::Mpeg1 ? 511 : 255;
    const std::size_t frameBytes = m_freeFormat ? m_freeBase : m_first.FrameBytesAt(1, false);
    const std::size_t mainData = std::max<std::size_t>(1, frameBytes - std::min(frameBytes, m_first.MainDataOffset()));
    return 3 + (reach + mainData - 1) / mainData;
}

// The first frame decides the stream's format.
CutOutcome<std::uint64_t> SourceScan::FindFirstFrame()
{
    platform::SequentialReader& reader = *m_reader;
    // Past the ID3v2 tags at the start.
    std::uint64_t audioStart = 0;
    while (const unsigned char* p = reader.At(audioStart, tags::Id3v2Header::kBytes)) {
        const std::uint64_t size = Id3v2Size(p, tags::Id3v2Header::kBytes);
        if (size == 0)
            break;
        audioStart += size;
    }
    const unsigned char* p = reader.At(audioStart, 4);
    if (!p || !ParseFrameHeader(p)) {
        // Some files hold zeros or junk between the tag and the first frame,
        // which the decoders search past: so does the cut, for a frame that
        // the next one confirms.
        for (std::uint64_t at = audioStart + 1; at < audioStart + kResyncBytes && reader.At(at, 4); ++at) {
            if (ConfirmedFrame(reader, at, Confirm::ByItsStream)) {
                audioStart = at;
                break;
            }
        }
        p = reader.At(audioStart, 4);
    }
    const auto first = p ? ParseFrameHeader(p) : std::nullopt;
    if (!first)
        return SourceError(m_path + " is not an MP3 file (no MPEG audio frame where the audio should start)");
    if (first->layer != 3)
        return SourceError(m_path + " is MPEG layer " + std::to_string(first->layer) +
                           " audio; only layer III (MP3) can be cut exactly");
    m_first = *first;
    m_freeFormat = first->bitrateIndex == 0;
    return audioStart;
}

// A free-format frame ends where the next one with the same fixed fields starts.
CutOutcome<void> SourceScan::FindFreeFormatSize(std::uint64_t audioStart)
{
    const std::size_t from = m_first.MainDataOffset() + 1;
    const std::size_t available = std::size_t(std::min<std::uint64_t>(8192, m_fileSize - audioStart));
    const unsigned char* q = m_reader->At(audioStart, available);
    for (std::size_t i = from; q && i + 4 <= available; ++i) {
        const std::uint32_t v =
            std::uint32_t(q[i]) << 24 | std::uint32_t(q[i + 1]) << 16 | std::uint32_t(q[i + 2]) << 8 | q[i + 3];
        if ((v & kFreeFormatMask) == (m_first.raw & kFreeFormatMask)) {
            m_freeBase = i - (m_first.padding ? 1 : 0);
            return {};
        }
    }
    return SourceError(m_path + " is a free-format stream whose frame size cannot be found");
}

// A Xing/Info frame with a count, or a VBRI frame, is no audio for ffmpeg;
// only a LAME tag with a version string it knows makes it trim.
void SourceScan::ReadHeaderFrame(std::uint64_t audioStart)
{
    m_framesStart = audioStart;
    const std::size_t size = FrameSize(m_first);
    if (const unsigned char* f = m_reader->At(audioStart, size)) {
        m_tag = ParseInfoFrame(m_first, f, size);
        if (m_tag && !m_tag->frames && !m_tag->bytes)
            m_tag.reset();
        if (m_tag || IsVbriFrame(f, size))
            m_framesStart += size;
    }
    m_gapless = m_tag && m_tag->hasLame && GaplessVersionString(m_tag->lame.data());
    if (!m_gapless)
        return;
    m_lead = m_tag->encoderDelay + kDecoderDelay;
    std::optional<std::uint32_t> frames = m_tag->frames;
    if (m_tag->bytes && *m_tag->bytes) {
        // Far more bytes than the tag counts: files joined end to end,
        // whose count ffmpeg ignores (and with it the padding).
        const std::uint64_t bytes = *m_tag->bytes;
        const std::uint64_t have = m_fileSize > audioStart + 4 ? m_fileSize - audioStart - 4 : 0;
        if (have > bytes && have - bytes > bytes >> 4)
            frames.reset();
    }
    if (frames && *frames) {
        const std::uint64_t end = std::uint64_t(*frames) * SamplesPerFrame();
        const std::uint64_t from = end + kDecoderDelay > m_tag->padding ? end + kDecoderDelay - m_tag->padding : 0;
        if (from < end) {
            m_discardFrom = std::max(from, m_lead);
            m_discardTo = std::max(end, m_discardFrom);
            m_discardFrame = *frames;
        }
    }
}

std::uint64_t SourceScan::ToRaw(std::uint64_t played) const
{
    const std::uint64_t raw = played + m_lead;
    return m_discardTo > m_discardFrom && raw >= m_discardFrom ? raw + (m_discardTo - m_discardFrom) : raw;
}

std::uint64_t SourceScan::Played(std::uint64_t frames) const
{
    const std::uint64_t raw = frames * SamplesPerFrame();
    std::uint64_t dropped = m_lead;
    if (m_discardTo > m_discardFrom && raw > m_discardFrom)
        dropped += std::min(raw, m_discardTo) - m_discardFrom;
    return raw > dropped ? raw - dropped : 0;
}

std::optional<SourceScan::Join> SourceScan::JoinInside() const
{
    if (m_discardTo <= m_discardFrom)
        return std::nullopt;
    return Join{m_discardFrom - m_lead, m_discardFrame};
}

std::optional<FrameHeader> SourceScan::ConfirmedFrame(platform::SequentialReader& reader, std::uint64_t at,
                                                      Confirm how) const
{
    const unsigned char* p = reader.At(at, 4);
    const auto header = p ? ParseFrameHeader(p) : std::nullopt;
    if (!header)
        return std::nullopt;
    if (how == Confirm::AsOurs)
        return Ours(*header) && FollowedByAudio(reader, at, *header) ? header : std::nullopt;
    if (header->layer != 3 || header->FrameBytes() == 0)
        return std::nullopt;
    const unsigned char* q = reader.At(at + header->FrameBytes(), 4);
    const auto next = q ? ParseFrameHeader(q) : std::nullopt;
    return next && next->SameStream(*header) ? header : std::nullopt;
}

bool SourceScan::FollowedByAudio(platform::SequentialReader& reader, std::uint64_t at, const FrameHeader& h) const
{
    const std::uint64_t next = at + FrameSize(h);
    if (next + 4 > m_fileSize)
        return true;
    const std::size_t available = std::size_t(std::min<std::uint64_t>(m_fileSize - next, 8));
    const unsigned char* q = reader.At(next, available);
    if (!q)
        return true;
    const auto after = ParseFrameHeader(q);
    return (after && after->layer == 3) || LooksLikeTrailingTag(q, available) || std::memcmp(q, "ID3", 3) == 0;
}

void WalkFindings::Skip(std::uint64_t from, std::uint64_t length)
{
    if (skipped.empty() || from > skipped.back().offset)
        skipped.push_back({from, length});
}

CutOutcome<bool> SourceScan::HasFrame(std::uint64_t number)
{
    if (number / kCheckpointStep < m_found.checkpoints.size() && number % kCheckpointStep == 0)
        return true;
    if (m_found.frameCount)
        return number < *m_found.frameCount;
    FrameWalk walk(*this, m_found.checkpoints.size() - 1);
    Frame frame;
    for (;;) {
        CutOutcome<bool> next = walk.Next(frame);
        if (!next || !*next)
            return next;
        if (frame.number == number)
            return true;
    }
}

std::uint64_t SourceScan::FrameOffset(std::uint64_t number)
{
    FrameWalk walk = FrameWalk::Before(*this, number);
    Frame frame;
    std::uint64_t at = 0;
    for (;;) {
        const CutOutcome<bool> next = walk.Next(frame);
        if (!next || !*next || frame.number > number)
            return at;
        at = frame.offset;
    }
}

platform::Failure<CutError> SourceScan::PastTheEnd(std::uint64_t end, const std::string& name) const
{
    const int rate = m_first.SampleRate();
    const std::uint64_t total = m_found.frameCount ? Played(*m_found.frameCount) : 0;
    return RangeError("END (" + SecondsApart(end, total, rate) + ") is past the end of " + name + " (" +
                      SecondsApart(total, end, rate) + ")");
}

FrameWalk::FrameWalk(SourceScan& source, std::size_t checkpoint)
    : FrameWalk(source, *source.m_reader, source.m_found, checkpoint * kCheckpointStep,
                source.m_found.checkpoints[checkpoint])
{
}

FrameWalk::FrameWalk(const SourceScan& stream, platform::SequentialReader& reader, WalkFindings& found,
                     std::uint64_t number, std::uint64_t offset)
    : m_stream(stream), m_reader(reader), m_found(found), m_number(number), m_offset(offset)
{
}

FrameWalk FrameWalk::Before(SourceScan& source, std::uint64_t number)
{
    return FrameWalk(source, std::size_t(std::min<std::uint64_t>(number / kCheckpointStep,
                                                                  source.m_found.checkpoints.size() - 1)));
}

CutOutcome<bool> FrameWalk::Next(Frame& frame)
{
    for (;;) {
        if (!m_reader.At(m_offset, 4))
            return End();
        if (const auto header = m_stream.ConfirmedFrame(m_reader, m_offset, Confirm::AsOurs))
            return Take(*header, frame);
        CutOutcome<bool> passed = PassJunk();
        if (!passed || !*passed)
            return passed;  // a failure, or the end of the audio
    }
}

// Passes over what stands at the walk's offset and is no frame of the
// stream: a tag between frames (files joined end to end), or junk up to the
// next frame. True when it moved on; false when the audio ends here.
CutOutcome<bool> FrameWalk::PassJunk()
{
    const SourceScan& s = m_stream;
    const unsigned char* here = m_reader.At(m_offset, 4);
    const auto header = here ? ParseFrameHeader(here) : std::nullopt;
    if (header && !s.Ours(*header) && s.ConfirmedFrame(m_reader, m_offset, Confirm::ByItsStream))
        return SourceError(s.m_path + ": the format changes at byte " + std::to_string(m_offset) +
                           " (MPEG version, layer, sample rate or channels); such a file is not cut");
    const std::uint64_t left = s.m_fileSize - m_offset;
    const std::size_t available = std::size_t(std::min<std::uint64_t>(left, 10));
    const unsigned char* p = m_reader.At(m_offset, available);
    if (!p)
        return End();
    if (available == 10) {
        std::uint64_t tag = Id3v2Size(p, available);
        if (tag == 0 && std::memcmp(p, "TAG", 3) == 0 && left > 128 + 4 &&
            s.ConfirmedFrame(m_reader, m_offset + 128, Confirm::AsOurs))
            tag = 128;
        if (tag != 0 && tag < left) {
            m_found.Skip(m_offset, tag);
            m_offset += tag;
            return true;
        }
        // The look past a 128-byte tag may have moved the reader on.
        if (!(p = m_reader.At(m_offset, available)))
            return End();
    }
    if (LooksLikeTrailingTag(p, std::min<std::size_t>(available, 8)))
        return End();
    // Junk: resume at the next frame of this stream; none near means the audio ended.
    for (std::uint64_t at = m_offset + 1; at < m_offset + kResyncBytes && m_reader.At(at, 4); ++at) {
        if (s.ConfirmedFrame(m_reader, at, Confirm::AsOurs)) {
            m_found.Skip(m_offset, at - m_offset);
            m_offset = at;
            return true;
        }
    }
    return End();
}

// Takes the confirmed frame at the walk's offset: the one place where a
// frame gets its number.
CutOutcome<bool> FrameWalk::Take(const FrameHeader& header, Frame& frame)
{
    const std::size_t size = m_stream.FrameSize(header);
    const unsigned char* bytes = m_reader.At(m_offset, size);
    if (!bytes)
        return End();  // a frame cut short at the end of the file plays nothing
    if (size < header.MainDataOffset())
        return SourceError(m_stream.m_path + ": a frame at byte " + std::to_string(m_offset) +
                           " is too short to be layer III");
    if (m_number % kCheckpointStep == 0 &&
        m_number / kCheckpointStep == m_found.firstCheckpoint + m_found.checkpoints.size())
        m_found.checkpoints.push_back(m_offset);
    frame.number = m_number;
    frame.offset = m_offset;
    frame.size = size;
    frame.header = header;
    frame.bytes = bytes;
    m_offset += size;
    ++m_number;
    return true;
}

CutOutcome<bool> FrameWalk::End()
{
    if (m_reader.Failed())
        return SourceError("cannot read " + m_stream.m_path + ": " + std::strerror(EIO));
    m_found.frameCount = m_number;
    return false;
}

std::optional<DecodeRuns> SourceScan::RunsFrom(std::uint64_t from)
{
    DecodeRuns out;
    out.fromRaw = ToRaw(from);
    if (m_discardTo > m_discardFrom) {
        out.discardFrom = m_discardFrom;
        out.discardTo = m_discardTo;
    }
    const auto runsFrom = [&](std::uint64_t at) {
        for (const decode::ByteRun& junk : m_found.skipped) {
            if (junk.offset < at)
                continue;
            out.runs.push_back({at, junk.offset - at});
            at = junk.offset + junk.length;
        }
        out.runs.push_back({at, m_fileSize - std::min(at, m_fileSize)});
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
    const std::uint64_t frame = out.fromRaw / SamplesPerFrame();
    if (frame < kSettle + 1 + kCheckpointStep) {
        runsFrom(m_found.checkpoints[0]);
        return out;
    }
    const std::uint64_t first = (frame - kSettle - 1) / kCheckpointStep * kCheckpointStep + 1;
    FrameWalk walk = FrameWalk::Before(*this, first > kReservoirFrames ? first - kReservoirFrames : 0);
    std::vector<unsigned char> reservoir;
    Frame at;
    for (;;) {
        const CutOutcome<bool> next = walk.Next(at);
        if (!next || !*next)
            return std::nullopt;
        if (at.number == first)
            break;
        reservoir.insert(reservoir.end(), at.bytes + at.header.MainDataOffset(), at.bytes + at.size);
        if (reservoir.size() > 4096)
            reservoir.erase(reservoir.begin(), reservoir.end() - 1024);
    }
    ReservoirFrameShape plain;
    plain.carry = ParseSideInfo(at.header, at.bytes).mainDataBegin;
    out.head = MakeReservoirFrame(at.header, reservoir, plain);
    out.firstRaw = (first - 1) * SamplesPerFrame();
    runsFrom(at.offset);
    return out;
}

}  // namespace mp3
