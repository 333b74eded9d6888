#include "ExactCut.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CarriedTags.h"
#include "InfoFrame.h"
#include "NewFile.h"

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

// One stretch of the output after the Info frame: bytes made or edited
// here, or a run of the source's bytes copied unchanged.
struct Piece {
    std::vector<unsigned char> bytes;
    std::uint64_t sourceOffset = 0;
    std::uint64_t length = 0;  // of a copied run
    std::uint16_t crc = 0;     // LameCrc16 of the piece's bytes
    bool Copied() const { return bytes.empty(); }
    std::uint64_t Size() const { return Copied() ? length : bytes.size(); }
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

// Skips the ID3v2 tags at the start: the offset of the first byte after them.
std::uint64_t SkipId3v2(SequentialReader& reader)
{
    std::uint64_t at = 0;
    while (const unsigned char* p = reader.At(at, 10)) {
        if (std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
            break;
        const std::uint64_t size = std::uint64_t(p[6]) << 21 | std::uint64_t(p[7]) << 14 | std::uint64_t(p[8]) << 7 | p[9];
        at += 10 + size + ((p[5] & 0x10) ? 10 : 0);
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

mpg123_ssize_t ReadFile(void* file, void* buffer, std::size_t bytes)
{
    FILE* f = static_cast<FILE*>(file);
    const std::size_t got = std::fread(buffer, 1, bytes, f);
    return got == 0 && std::ferror(f) ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t SeekFile(void* file, off_t offset, int whence)
{
    FILE* f = static_cast<FILE*>(file);
    return ::fseeko(f, offset, whence) == 0 ? ::ftello(f) : off_t(-1);
}

void CloseFile(void* file)
{
    std::fclose(static_cast<FILE*>(file));
}

// Where every step-th frame of a stream starts, as libmpg123 keeps it for
// seeking: handed to the check's decoders, a seek deep into a long file
// jumps instead of reading every frame header before it. At most
// kIndexEntries entries; the step doubles when they are full.
struct FrameIndex {
    static constexpr std::size_t kIndexEntries = 4096;
    std::vector<off_t> offsets;
    std::uint64_t step = 1;
    std::uint64_t count = 0;
    void Add(std::uint64_t offset)
    {
        if (count++ % step != 0)
            return;
        offsets.push_back(static_cast<off_t>(offset));
        if (offsets.size() == kIndexEntries) {
            for (std::size_t i = 0; 2 * i < offsets.size(); ++i)
                offsets[i] = offsets[2 * i];
            offsets.resize(kIndexEntries / 2);
            step *= 2;
        }
    }
};

// A gapless libmpg123 decode of one file, 16-bit, sample-accurate seeks.
class Decode {
public:
    ~Decode()
    {
        if (m_handle) {
            mpg123_close(m_handle);
            mpg123_delete(m_handle);
        }
    }
    bool Open(const std::string& path, FrameIndex& index)
    {
        int err = 0;
        m_handle = mpg123_new(nullptr, &err);
        if (!m_handle)
            return false;
        FILE* file = std::fopen(path.c_str(), "rbe");
        if (!file)
            return false;
        // libmpg123 reads each frame as two small reads; a stdio buffer
        // makes a seek deep into a long file one system call per 64 KiB.
        std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
        if (mpg123_replace_reader_handle(m_handle, &ReadFile, &SeekFile, &CloseFile) != MPG123_OK) {
            std::fclose(file);
            return false;
        }
        long rate = 0;
        int encoding = 0;
        // A seek decodes 16 frames ahead of its target, so that even tiny
        // frames reaching far back for their main data get it.
        return mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK &&
               mpg123_param(m_handle, MPG123_PREFRAMES, 16, 0) == MPG123_OK &&
               mpg123_open_handle(m_handle, file) == MPG123_OK &&
               (index.offsets.empty() ||
                mpg123_set_index(m_handle, index.offsets.data(), static_cast<off_t>(index.step), index.offsets.size()) ==
                    MPG123_OK) &&
               mpg123_getformat(m_handle, &rate, &m_channels, &encoding) == MPG123_OK &&
               mpg123_format_none(m_handle) == MPG123_OK &&
               mpg123_format(m_handle, rate, m_channels, MPG123_ENC_SIGNED_16) == MPG123_OK;
    }
    // Exact for a file with an Info frame (every cut has one).
    std::int64_t Length() { return mpg123_length(m_handle); }
    bool Seek(std::uint64_t sample) { return mpg123_seek(m_handle, static_cast<off_t>(sample), SEEK_SET) >= 0; }
    // Fills `n` samples per channel; fewer only at the end or on an error.
    std::size_t Read(std::int16_t* out, std::size_t n)
    {
        const std::size_t frameBytes = std::size_t(m_channels) * 2;
        std::size_t got = 0;
        for (int idle = 0; got < n && idle < 8;) {
            std::size_t done = 0;
            const int r = mpg123_read(m_handle, out + got * std::size_t(m_channels), (n - got) * frameBytes, &done);
            got += done / frameBytes;
            if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT && done == 0))
                break;
            idle = done == 0 ? idle + 1 : 0;
        }
        return got;
    }

private:
    mpg123_handle* m_handle = nullptr;
    int m_channels = 0;
};

// Compares the decoded output with the source's decode over `ranges`, in
// output samples. An empty string when they agree within 1 per sample.
std::string CompareDecodes(const std::string& sourcePath, FrameIndex& sourceIndex, const std::string& outputPath,
                           FrameIndex& outputIndex, const CutPlan& plan, const std::vector<SampleRange>& ranges,
                           const std::vector<SampleRange>& skip)
{
    static const int init = mpg123_init();
    (void)init;
    Decode source, output;
    if (!source.Open(sourcePath, sourceIndex) || !output.Open(outputPath, outputIndex))
        return "the written file does not decode";
    const std::uint64_t want = plan.OutputSamples();
    if (output.Length() != std::int64_t(want))
        return "the written file plays " + std::to_string(output.Length()) + " samples instead of " +
               std::to_string(want);
    const std::size_t channels = std::size_t(plan.channels);
    constexpr std::size_t kChunk = 16384;
    std::vector<std::int16_t> a(kChunk * channels), b(kChunk * channels);
    for (const SampleRange& range : ranges) {
        std::uint64_t at = std::uint64_t(std::max<std::int64_t>(range.from, 0));
        const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(range.to, 0)), want);
        if (at >= to)
            continue;
        if (!output.Seek(at) || !source.Seek(plan.startSample + at))
            return "the written file cannot be read back";
        while (at < to) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, to - at));
            const std::size_t gotA = output.Read(a.data(), n);
            const std::size_t gotB = source.Read(b.data(), n);
            if (gotA != n || gotB != n)
                return "the written file ends early, at sample " + std::to_string(at + std::min(gotA, gotB));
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
    ExactCutResult result;
    auto fail = [&result](CutFailure failure, std::string message, int error = 0) {
        result.ok = false;
        result.failure = failure;
        result.error = error;
        result.message = std::move(message);
        return result;
    };

    const CutTime& start = request.start;
    const CutTime& end = request.end;
    if (static_cast<unsigned __int128>(start.numerator) * end.denominator >=
        static_cast<unsigned __int128>(end.numerator) * start.denominator)
        return fail(CutFailure::Range, "START must be before END");

    Fd in;
    in.fd = ::open(request.input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0)
        return fail(CutFailure::Source, "cannot read " + request.input + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(CutFailure::Source, request.input + " is not a regular file");
    SequentialReader reader(in.fd);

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
        return fail(CutFailure::Source, request.input + " is not an MP3 file (no MPEG audio frame where the audio should start)");
    if (first->layer != 3)
        return fail(CutFailure::Source, request.input + " is MPEG layer " + std::to_string(first->layer) +
                    " audio; only layer III (MP3) can be cut exactly");

    const int spf = first->SamplesPerFrame();
    const int rate = first->SampleRate();
    const bool freeFormat = first->bitrateIndex == 0;
    std::size_t freeBase = 0;
    if (freeFormat) {
        // A free-format frame ends where the next one with the same fixed fields starts.
        const std::size_t from = first->MainDataOffset() + 1;
        const std::size_t limit = 8192;
        const unsigned char* q = reader.At(audioStart, limit);
        std::size_t available = limit;
        if (!q) {
            available = std::size_t(std::min<std::uint64_t>(limit, std::uint64_t(st.st_size) - audioStart));
            q = reader.At(audioStart, available);
        }
        for (std::size_t i = from; q && i + 4 <= available; ++i) {
            const std::uint32_t v = std::uint32_t(q[i]) << 24 | std::uint32_t(q[i + 1]) << 16 |
                                    std::uint32_t(q[i + 2]) << 8 | q[i + 3];
            if ((v & kFreeFormatMask) == (first->raw & kFreeFormatMask)) {
                freeBase = i - (first->padding ? 1 : 0);
                break;
            }
        }
        if (freeBase == 0)
            return fail(CutFailure::Source, request.input + " is a free-format stream whose frame size cannot be found");
    }
    auto frameSize = [&](const FrameHeader& h) -> std::size_t {
        return freeFormat ? freeBase + (h.padding ? 1 : 0) : h.FrameBytes();
    };

    // A Xing/Info frame is not audio: it tells the gapless decoders how much
    // of the decoded stream to trim.
    std::uint64_t offset = audioStart;
    std::optional<InfoTag> sourceTag;
    {
        const std::size_t size = frameSize(*first);
        if (const unsigned char* f = reader.At(offset, size)) {
            sourceTag = ParseInfoFrame(*first, f, size);
            if (sourceTag)
                offset += size;
        }
    }
    const bool gapless = sourceTag && sourceTag->hasLame;
    const std::uint64_t sourceLead = gapless ? sourceTag->encoderDelay + 529 : 0;

    const std::uint64_t S = start.ToSample(rate);
    const std::uint64_t E = end.ToSample(rate);
    if ((E - S) * 10 < std::uint64_t(rate) || E <= S)
        return fail(CutFailure::Range, "the cut is shorter than 100 ms (" + Seconds(E > S ? E - S : 0, rate) + ")");

    // The frames to keep. Frame f of the source decodes to raw samples
    // [f·spf, (f+1)·spf); a gapless player drops the first sourceLead of them.
    const std::uint64_t uspf = std::uint64_t(spf);
    const std::uint64_t f0 = (sourceLead + S) / uspf;          // holds the first wanted sample
    const std::uint64_t f1 = (sourceLead + E - 1) / uspf;      // holds the last
    // The frame before the first wanted one must decode right (the overlap
    // and the synthesis filter carry over from it); MPEG-2/2.5 frames hold
    // one granule, so the one before that too.
    const std::uint64_t leadReal = first->version == MpegVersion::Mpeg1 ? 1 : 2;
    const std::uint64_t fFirst = f0 >= leadReal ? f0 - leadReal : 0;
    const std::uint64_t leadIn = 1 + (f0 - fFirst);  // the built frame and the real ones
    // With at most 3 lead-in frames of 1152 (or 4 of 576) the delay stays
    // below 4095, and libmpg123 (which decodes 4 frames ahead of its first
    // output sample) decodes every lead-in frame.
    const std::uint64_t delay = leadIn * uspf + (sourceLead + S) % uspf - 529;
    const std::uint64_t audioFrames = leadIn + (f1 - f0 + 1);
    const std::uint64_t padding = audioFrames * uspf - delay - (E - S);

    CutPlan& plan = result.plan;
    plan.sampleRate = rate;
    plan.channels = first->Channels();
    plan.version = first->version;
    plan.samplesPerFrame = spf;
    plan.startSample = S;
    plan.endSample = E;
    plan.encoderDelay = static_cast<std::uint32_t>(delay);
    plan.padding = static_cast<std::uint32_t>(padding);
    plan.audioFrames = static_cast<std::uint32_t>(audioFrames);

    const std::vector<SampleRange> editRanges =
        request.editor.ranges && request.editor.edit ? request.editor.ranges(plan) : std::vector<SampleRange>{};
    const std::int64_t outputLead = std::int64_t(delay) + 529;
    auto granuleStart = [&](std::uint64_t outputIndex, int granule) {
        return std::int64_t(outputIndex * uspf) + granule * kGranuleSamples - outputLead;
    };
    auto wantsEdit = [&](std::uint64_t outputIndex) {
        const std::int64_t from = granuleStart(outputIndex, 0);
        const std::int64_t to = granuleStart(outputIndex, first->Granules() - 1) + kGranuleReach;
        for (const SampleRange& r : editRanges) {
            if (outputIndex < leadIn && r.from <= 0)
                return true;
            if (r.from < to && from < r.to)
                return true;
        }
        return false;
    };
    auto edit = [&](std::vector<unsigned char>& bytes, std::uint64_t outputIndex, bool built) {
        EditableFrame frame;
        frame.bytes = bytes.data();
        frame.size = bytes.size();
        frame.header = *ParseFrameHeader(bytes.data());
        frame.side = ParseSideInfo(frame.header, bytes.data());
        frame.outputIndex = static_cast<std::uint32_t>(outputIndex);
        frame.leadIn = outputIndex < leadIn;
        frame.built = built;
        for (int g = 0; g < frame.header.Granules(); ++g)
            frame.granuleOutputStart[g] = granuleStart(outputIndex, g);
        request.editor.edit(frame);
        UpdateFrameCrc(frame.header, bytes.data());
    };

    // One pass over every frame: the format must hold to the end, the frame
    // count gives the length, and the kept frames become pieces.
    std::vector<Piece> pieces;
    std::vector<unsigned char> reservoir;  // the latest main-data bytes before fFirst
    std::uint64_t outputBytes = 0;         // audio bytes so far, after the Info frame
    std::array<std::uint64_t, 100> tocOffsets{};
    std::size_t nextToc = 0;
    std::uint64_t outputIndex = 0;
    bool sameBitrate = true;
    int keptBitrate = -1;
    FrameIndex sourceIndex, outputFrames;  // output offsets from the first frame after the Info frame
    auto addOutputFrame = [&](std::uint64_t size) {
        outputFrames.Add(outputBytes);
        while (nextToc < 100 && nextToc * audioFrames / 100 == outputIndex)
            tocOffsets[nextToc++] = outputBytes;
        outputBytes += size;
        ++outputIndex;
    };

    std::uint64_t frameIndex = 0;
    for (;;) {
        const unsigned char* h = reader.At(offset, 4);
        if (!h)
            break;
        auto header = ParseFrameHeader(h);
        if (!header) {
            const std::uint64_t left = std::uint64_t(st.st_size) - offset;
            if (LooksLikeTrailingTag(h, std::size_t(std::min<std::uint64_t>(left, 8))))
                break;
            // Junk between frames: resume at the next header of this stream
            // that another one follows, as the decoders do; none means the
            // audio has ended.
            std::uint64_t at = offset + 1;
            std::optional<FrameHeader> found;
            for (; const unsigned char* q = reader.At(at, 4); ++at) {
                auto candidate = ParseFrameHeader(q);
                if (!candidate || !candidate->SameStream(*first) || (candidate->bitrateIndex == 0) != freeFormat)
                    continue;
                const unsigned char* next = reader.At(at + frameSize(*candidate), 4);
                auto after = next ? ParseFrameHeader(next) : std::nullopt;
                if (after && after->SameStream(*first)) {
                    found = candidate;
                    break;
                }
            }
            if (!found)
                break;
            offset = at;
            header = found;
        }
        if (!header->SameStream(*first) || (header->bitrateIndex == 0) != freeFormat)
            return fail(CutFailure::Source, request.input + ": the format changes at byte " + std::to_string(offset) +
                        " (MPEG version, layer, sample rate or channels); such a file is not cut");
        const std::size_t size = frameSize(*header);
        const unsigned char* f = reader.At(offset, size);
        if (!f)
            break;  // a frame cut short at the end of the file plays nothing
        if (size < header->MainDataOffset())
            return fail(CutFailure::Source, request.input + ": a frame at byte " + std::to_string(offset) + " is too short to be layer III");

        sourceIndex.Add(offset);
        if (frameIndex < fFirst) {
            // Keep the last main-data bytes: the built frame hands them on.
            reservoir.insert(reservoir.end(), f + header->MainDataOffset(), f + size);
            if (reservoir.size() > 4096)
                reservoir.erase(reservoir.begin(), reservoir.end() - 1024);
        } else if (frameIndex <= f1) {
            if (frameIndex == fFirst) {
                // The built frame: silent granules (no main data of their
                // own) and, at the end of its main-data area, the bytes the
                // next frames' main_data_begin reaches back for.
                const std::size_t need = ParseSideInfo(*header, f).mainDataBegin;
                const std::size_t room = need + 4;  // never an accidental "Info" after the side info
                FrameHeader b = *header;
                int index = 1;
                while (index < 14 && b.FrameBytesAt(index, false) < b.MainDataOffset() + room)
                    ++index;
                std::vector<unsigned char> built(b.FrameBytesAt(index, false), 0);
                PutBigEndian32(built.data(), b.With(index, false, b.crc));
                const std::size_t have = std::min(need, reservoir.size());
                std::copy(reservoir.end() - std::ptrdiff_t(have), reservoir.end(), built.end() - std::ptrdiff_t(have));
                UpdateFrameCrc(b, built.data());
                reservoir.clear();
                reservoir.shrink_to_fit();
                if (wantsEdit(outputIndex))
                    edit(built, outputIndex, true);
                Piece piece;
                piece.crc = LameCrc16(built.data(), built.size());
                piece.bytes = std::move(built);
                addOutputFrame(piece.bytes.size());
                pieces.push_back(std::move(piece));
            }
            if (keptBitrate < 0)
                keptBitrate = header->bitrateIndex;
            sameBitrate = sameBitrate && keptBitrate == header->bitrateIndex;
            if (wantsEdit(outputIndex)) {
                Piece piece;
                piece.bytes.assign(f, f + size);
                edit(piece.bytes, outputIndex, false);
                piece.crc = LameCrc16(piece.bytes.data(), size);
                pieces.push_back(std::move(piece));
            } else if (!pieces.empty() && pieces.back().Copied() &&
                       pieces.back().sourceOffset + pieces.back().length == offset) {
                pieces.back().length += size;
                pieces.back().crc = LameCrc16(f, size, pieces.back().crc);
            } else {
                Piece piece;
                piece.sourceOffset = offset;
                piece.length = size;
                piece.crc = LameCrc16(f, size);
                pieces.push_back(std::move(piece));
            }
            addOutputFrame(size);
        }
        offset += size;
        ++frameIndex;
    }
    if (reader.Failed())
        return fail(CutFailure::Source, "cannot read " + request.input + ": " + std::strerror(EIO));
    if (frameIndex == 0)
        return fail(CutFailure::Source, request.input + " is not an MP3 file (no complete frame)");

    const std::uint64_t raw = frameIndex * uspf;
    const std::uint64_t tail = gapless && sourceTag->padding >= 529 ? sourceTag->padding - 529 : 0;
    plan.sourceSamples = raw > sourceLead + tail ? raw - sourceLead - tail : 0;
    if (E > plan.sourceSamples)
        return fail(CutFailure::Range, "END (" + Seconds(E, rate) + ") is past the end of " + request.input + " (" +
                    Seconds(plan.sourceSamples, rate) + ")");

    // The fresh Info frame: its size does not depend on the fields.
    InfoFrameFields fields;
    fields.vbr = !sameBitrate;
    fields.frames = static_cast<std::uint32_t>(audioFrames);
    fields.encoderDelay = static_cast<std::uint32_t>(delay);
    fields.padding = static_cast<std::uint32_t>(padding);
    fields.sourceLame = gapless ? &sourceTag->lame : nullptr;
    const std::uint64_t infoSize = BuildInfoFrame(*first, fields).size();
    const std::uint64_t musicBytes = infoSize + outputBytes;
    fields.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(musicBytes, 0xFFFFFFFFu));
    for (std::size_t i = 0; i < 100; ++i)
        fields.toc[i] = static_cast<unsigned char>(std::min<std::uint64_t>(255, (infoSize + tocOffsets[i]) * 256 / musicBytes));
    std::uint16_t musicCrc = 0;
    for (const Piece& piece : pieces)
        musicCrc = CombineLameCrc16(musicCrc, piece.crc, piece.Size());
    fields.musicCrc = musicCrc;
    const std::vector<unsigned char> info = BuildInfoFrame(*first, fields);
    const std::vector<unsigned char> tag = WithTagTexts(CarriedId3v2Tag(request.input), request.tagTexts);

    NewFile out;
    int err = 0;
    if (!out.Open(request.output, err))
        return fail(CutFailure::Output, OutputError(request.output, err), err);
    bool written = WriteAll(out.Fd(), tag.data(), tag.size(), err) && WriteAll(out.Fd(), info.data(), info.size(), err);
    for (const Piece& piece : pieces) {
        if (!written)
            break;
        written = piece.Copied() ? CopyRange(in.fd, piece.sourceOffset, out.Fd(), piece.length, err)
                                 : WriteAll(out.Fd(), piece.bytes.data(), piece.bytes.size(), err);
    }
    if (!written)
        return fail(CutFailure::Output, OutputError(request.output, err), err);

    // The check: decode what was written and compare it with the source.
    const std::string written_path = "/proc/self/fd/" + std::to_string(out.Fd());
    const std::int64_t L = std::int64_t(plan.OutputSamples());
    const std::int64_t edge = 2 * std::int64_t(spf);
    std::vector<SampleRange> compare;
    if (request.verifyAll)
        compare.push_back({0, L});
    else
        compare = {{0, std::min(L, edge)}, {std::max<std::int64_t>(0, L - edge), L}};
    const std::vector<SampleRange> skip =
        request.editor.unverified ? request.editor.unverified(plan) : std::vector<SampleRange>{};
    for (off_t& o : outputFrames.offsets)
        o += static_cast<off_t>(tag.size() + info.size());
    std::string problem = CompareDecodes(request.input, sourceIndex, written_path, outputFrames, plan, compare, skip);
    if (problem.empty() && request.editor.check)
        problem = request.editor.check(written_path, plan);
    if (!problem.empty())
        return fail(CutFailure::Check, "the check after writing failed: " + problem + "; " + request.output + " was not kept");

    if (!out.Commit(err))
        return fail(CutFailure::Output, OutputError(request.output, err), err);
    result.ok = true;
    return result;
}

}  // namespace mp3
