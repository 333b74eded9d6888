#include "gain/GainPass.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "gain/FileIo.h"
#include "mp3/LameCrc.h"

namespace gain {

namespace {

// Bytes read and written at a time. Frames are at most 1441 bytes (layer
// III with a bit rate), so the window always holds a frame and what follows it.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLookahead = 4096;

// A window on the input that moves forward only. The walk edits bytes in
// the window and marks how far it is done; done bytes are written out (and
// dropped) whenever the window must read on.
class Window {
public:
    Window(int in, std::uint64_t from, std::uint64_t end, int out, std::uint64_t outAt, std::uint64_t crcFrom,
           bool crcOfInput)
        : m_in(in), m_out(out), m_end(end), m_start(from), m_done(from), m_written(outAt), m_crcFrom(crcFrom),
          m_inputCrc(crcOfInput), m_buffer(kChunk + kLookahead)
    {
    }

    // The bytes at file offset [at, at + n) (at not before the done mark,
    // n ≤ kLookahead), reading on as needed; nullptr when the audio ends
    // first, or on an error (Failed()).
    unsigned char* At(std::uint64_t at, std::size_t n)
    {
        if (at + n > m_end)
            return nullptr;
        while (at + n > m_start + m_length) {
            if (!ReadMore())
                return nullptr;
        }
        return m_buffer.data() + (at - m_start);
    }
    // The walk will not touch the bytes before `at` again.
    void Done(std::uint64_t at) { m_done = std::max(m_done, at); }
    // Copies the rest of the audio and writes out everything.
    bool Finish()
    {
        Done(m_end);
        while (m_start + m_length < m_end) {
            if (!ReadMore())
                return false;
        }
        return WriteDone();
    }
    bool Failed() const { return m_failed; }
    int readError = 0;
    int writeError = 0;
    std::uint16_t inputCrc = 0;
    std::uint16_t outputCrc = 0;

private:
    // Writes the done bytes held and drops them.
    bool WriteDone()
    {
        const std::uint64_t held = m_start + m_length;
        const std::uint64_t to = std::min(m_done, held);
        if (to <= m_start)
            return true;
        const std::size_t n = std::size_t(to - m_start);
        if (to > m_crcFrom) {
            const std::size_t skip = m_crcFrom > m_start ? std::size_t(m_crcFrom - m_start) : 0;
            outputCrc = mp3::LameCrc16(m_buffer.data() + skip, n - skip, outputCrc);
        }
        if (!WriteOrSay(m_out, m_buffer.data(), n, writeError)) {
            m_failed = true;
            return false;
        }
        // The disk starts on these bytes now, while the next are edited, so
        // that the sync before the new file is named waits for little.
        ::sync_file_range(m_out, static_cast<off64_t>(m_written), static_cast<off64_t>(n), SYNC_FILE_RANGE_WRITE);
        m_written += n;
        std::memmove(m_buffer.data(), m_buffer.data() + n, m_length - n);
        m_start = to;
        m_length -= n;
        return true;
    }

    bool ReadMore()
    {
        if (m_failed || !WriteDone())
            return false;
        const std::uint64_t from = m_start + m_length;
        const std::size_t room = std::size_t(std::min<std::uint64_t>(m_buffer.size() - m_length, m_end - from));
        if (room == 0) {
            readError = EIO;  // the walk asked for more than the window holds
            m_failed = true;
            return false;
        }
        ssize_t got;
        do {
            got = ::pread(m_in, m_buffer.data() + m_length, room, static_cast<off_t>(from));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            readError = got < 0 ? errno : EIO;  // the file shrank under us
            m_failed = true;
            return false;
        }
        const std::uint64_t to = from + std::uint64_t(got);
        if (m_inputCrc && to > m_crcFrom) {
            const std::size_t skip = m_crcFrom > from ? std::size_t(m_crcFrom - from) : 0;
            inputCrc = mp3::LameCrc16(m_buffer.data() + m_length + skip, std::size_t(got) - skip, inputCrc);
        }
        m_length += std::size_t(got);
        return true;
    }

    int m_in, m_out;
    std::uint64_t m_end;
    std::uint64_t m_start;     // file offset of m_buffer[0]
    std::size_t m_length = 0;  // bytes held
    std::uint64_t m_done;
    std::uint64_t m_written;   // the output's offset
    std::uint64_t m_crcFrom;
    bool m_inputCrc;
    std::vector<unsigned char> m_buffer;
    bool m_failed = false;
};

// What may follow a frame: the next frame's header or a tag (`available`
// bytes at `p`, at least 4).
bool FrameOrTagAt(const unsigned char* p, std::size_t available)
{
    return RewritableHeader(p) || StartsTag(p, available);
}

// Junk at `at` that the walk passed over for what it read in [readFrom,
// readFrom + length), kept in `bytes`: not followed by a frame or a tag
// where its header said, or an ID3v2 header that did not hold.
struct Doubt {
    std::uint64_t at;
    std::uint64_t readFrom;
    std::size_t length;
    unsigned char bytes[10];
    bool tag;
};

}  // namespace

PassResult RewriteAudio(int in, const SourceLayout& layout, int out, std::uint64_t outStart, FieldEdit& edit,
                        bool inputCrc, const std::string& inputName, const std::string& outputName)
{
    PassResult result;
    Window window(in, layout.tagEnd, layout.audioEnd, out, outStart, layout.framesStart, inputCrc);
    const std::uint64_t end = layout.audioEnd;
    // What lies before the first frame is junk the decoders search past,
    // and the Info frame holds no audio (its LAME tag is renewed after the
    // pass): both are copied as they are, and nothing in them steers the walk.
    std::uint64_t at = layout.info ? layout.framesStart : layout.audioStart;
    window.Done(at);
    std::uint64_t index = 0;
    // A header where the frame before it ends is a frame, as the decoders
    // take it; out of step (after junk or a tag) a frame counts where the
    // next one, a tag or the end of the audio follows it: junk that looks
    // like a header is followed by none of these.
    bool inStep = true;
    auto followerBytes = [&](std::uint64_t next) { return std::size_t(std::min<std::uint64_t>(end - next, 8)); };
    auto followed = [&](std::uint64_t next) {
        if (next + 4 > end)
            return true;
        const unsigned char* q = window.At(next, followerBytes(next));
        return q && FrameOrTagAt(q, followerBytes(next));
    };
    // A tag between frames (files joined end to end) is passed over whole.
    auto tagSize = [&](std::uint64_t from, const unsigned char* p) -> std::uint64_t {
        const std::uint64_t tag = Id3v2Size(p, 10);
        return from + tag <= end ? tag : 0;
    };
    // Junk was told from frames by bytes ahead of it, which a later frame's
    // edit may change. Where that turns the junk into a frame or a tag, the
    // changed file would walk differently and its undo would not find the
    // frames it has to restore, so such a change is refused.
    std::vector<Doubt> doubts;
    auto doubt = [&](std::uint64_t junk, std::uint64_t readFrom, std::size_t length, bool tag) {
        Doubt d{junk, readFrom, length, {}, tag};
        if (const unsigned char* q = window.At(readFrom, length))
            std::memcpy(d.bytes, q, length);
        doubts.push_back(d);
    };
    auto readsAsAudioNow = [&](std::uint64_t frameAt, std::size_t frameSize) -> std::optional<std::uint64_t> {
        std::erase_if(doubts, [&](const Doubt& d) { return d.readFrom + d.length <= frameAt; });
        for (Doubt d : doubts) {
            if (d.readFrom >= frameAt + frameSize)
                continue;
            // Only the bytes from the edited frame on can have changed.
            const std::uint64_t from = std::max(d.readFrom, frameAt);
            const std::size_t n = std::size_t(d.readFrom + d.length - from);
            if (const unsigned char* q = window.At(from, n))
                std::memcpy(d.bytes + (from - d.readFrom), q, n);
            if (d.tag ? tagSize(d.at, d.bytes) != 0 : FrameOrTagAt(d.bytes, d.length))
                return d.at;
        }
        return std::nullopt;
    };
    while (at < end && !window.Failed()) {
        const std::size_t available = std::size_t(std::min<std::uint64_t>(end - at, 10));
        unsigned char* p = window.At(at, available);
        if (!p)
            break;
        if (available >= 4) {
            if (const auto h = RewritableHeader(p)) {
                const std::size_t size = h->FrameBytes();
                if (at + size > end)
                    break;  // cut short: copied as it is
                if (inStep || followed(at + size)) {
                    unsigned char* frame = window.At(at, size);
                    if (!frame)
                        break;
                    if (size < h->MainDataOffset()) {
                        result.error = inputName + ": a frame at byte " + std::to_string(at) +
                                       " is too short to be layer III; its gain cannot be changed";
                        return result;
                    }
                    index += std::uint64_t(EditFrameGains(frame, *h, index, edit));
                    ++result.frames;
                    if (const auto junk = readsAsAudioNow(at, size)) {
                        result.error = inputName + ": the junk at byte " + std::to_string(*junk) +
                                       " would read as audio once the frame after it is changed, so the change "
                                       "could not be undone; its gain cannot be changed";
                        return result;
                    }
                    at += size;
                    window.Done(at);
                    inStep = true;
                    continue;
                }
                doubt(at, at + size, followerBytes(at + size), false);
            }
        }
        if (available == 10) {
            p = window.At(at, available);
            if (!p)
                break;
            if (const std::uint64_t tag = tagSize(at, p)) {
                at += tag;
                window.Done(at);
                inStep = false;
                continue;
            }
            if (std::memcmp(p, "ID3", 3) == 0)
                doubt(at, at, 10, true);
        }
        inStep = false;
        window.Done(++at);  // junk: copied as it is
    }
    if (!window.Failed())
        window.Finish();
    if (window.Failed()) {
        if (window.writeError != 0) {
            result.writeError = window.writeError;
            result.error = WriteError(outputName, window.writeError);
        } else {
            result.error = "cannot read " + inputName + ": " + std::strerror(window.readError);
        }
        return result;
    }
    result.ok = true;
    result.fields = index;
    result.inputCrc = window.inputCrc;
    result.outputCrc = window.outputCrc;
    result.infoOutputOffset = outStart + (layout.audioStart - layout.tagEnd);
    return result;
}

}  // namespace gain
