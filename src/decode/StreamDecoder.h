#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct mpg123_handle_struct;

namespace decode {

// A stretch of a file's bytes.
struct ByteRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One libmpg123 decode, read through an open descriptor (never a path, so
// that what is decoded is the file that was checked when it was opened),
// of some of the file's bytes taken as one stream: the whole file, or the
// frames a scan took, without the junk, tags and header frames between
// them. 16-bit samples at the stream's own rate and channel count.
class StreamDecoder {
public:
    struct Options {
        // Trim what the stream's Xing/Info frame says the encoder added.
        bool gapless = true;
        // Decode a Xing/Info frame as the audio frame it also is (silence),
        // as a decoder does with one in mid-stream, instead of reading it.
        bool infoFrameIsAudio = false;
        // A player's decode: the first frame's format for the whole stream
        // (later frames converted to it), ID3v2 tags skipped unread, and no
        // search past damage until AllowResync (so that noise cannot pass
        // for audio). Otherwise every frame is decoded in its own format and
        // a change ends the reading (FormatChanged).
        bool player = false;
        // 32-bit float samples (full scale 1.0, never clipped) instead of
        // 16-bit ones: read with the float Read().
        bool floatSamples = false;
    };

    // nullptr when libmpg123 finds no stream in the bytes. `fd` stays the
    // caller's and must outlive the reader. `head`, when given, is read
    // before the runs (a frame made in memory).
    static std::unique_ptr<StreamDecoder> Open(int fd, std::vector<ByteRun> runs, const Options& options,
                                           std::vector<unsigned char> head = {});
    // The whole file.
    static std::unique_ptr<StreamDecoder> OpenFile(int fd, const Options& options);

    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    int Rate() const { return m_rate; }
    int Channels() const { return m_channels; }
    // Samples per channel as libmpg123 counts the stream (exact with an
    // Info frame and gapless on); negative when unknown.
    std::int64_t Length();
    bool Seek(std::uint64_t sample);
    // Replaces `out` with up to `n` samples per channel, interleaved, and
    // returns how many: fewer only at the end of the stream, on an error,
    // or where the stream's format (rate or channels) changes: then
    // FormatChanged() is true and nothing of the new format is returned.
    std::size_t Read(std::vector<std::int16_t>& out, std::size_t n);
    // The same into `out` (room for n × Channels() samples).
    std::size_t Read(std::int16_t* out, std::size_t n);
    // The same for a reader opened with floatSamples.
    std::size_t Read(float* out, std::size_t n);
    bool FormatChanged() const { return m_formatChanged; }

    // For a player's decode: true when the stream starts with `count` frames
    // of one format, each where the one before ends (the first has been read).
    bool StartsWithFrameRun(int count);
    // Lets the decoder search past a damaged frame from now on.
    bool AllowResync();
    // The exact length: from the Info frame when the encoder's delay is
    // known, else by reading every frame header once. Negative on failure.
    std::int64_t ExactLength();

    // The stream: runs of the file's bytes read one after the other.
    struct Stream;

private:
    StreamDecoder() = default;
    std::size_t ReadFrames(unsigned char* out, std::size_t n, std::size_t sampleBytes);

    mpg123_handle_struct* m_handle = nullptr;
    std::unique_ptr<Stream> m_stream;
    int m_rate = 0;
    int m_channels = 0;
    bool m_formatChanged = false;
};

}  // namespace decode
