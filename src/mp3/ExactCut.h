#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/StreamDecoder.h"
#include "mp3/CutTime.h"
#include "mp3/FrameDamage.h"
#include "mp3/FrameHeader.h"
#include "mp3/SideInfo.h"
#include "tags/TagTexts.h"

namespace platform {
class NewFile;
}

namespace mp3 {

class SourceScan;

// Sample-exact, lossless cuts of layer III files.
//
// The cut keeps whole frames: a fresh Info frame (LAME tag with the delay and
// padding that trim to the exact samples), one built frame that carries the
// bit-reservoir bytes the next frames need, the one (MPEG-1) or two
// (MPEG-2/2.5) source frames before the first wanted one, then the source's
// frames up to the one holding the last wanted sample. The frames after the
// lead-in are the source's bytes, copied unchanged unless an editor (below)
// changes them. The source's leading ID3v2 tag goes first, without the
// fields a cut makes wrong and with its APEv2 items merged in; its ID3v1
// block goes last.
//
// Samples are counted as ffmpeg plays the source, since bit-exactness with
// ffmpeg is the promise: a LAME tag's delay and padding are honoured only
// after the version strings "LAME", "Lavf" and "Lavc"; a Xing/Info frame
// without one, a VBRI frame, trims nothing; a Xing/Info frame whose byte
// count is far below the file's (files joined end to end) has its frame
// count, and so its padding, ignored; a frame counts only where the next
// one (or the end of the audio) follows it. "Output sample" means the same
// count in the cut: output sample 0 is source sample `start`. The checks
// decode the same frames with libmpg123, so that both decoders are held to
// one reading of the source.

// Output samples [from, to).
struct SampleRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// What the cut will produce, known before anything is written.
struct CutPlan {
    int sampleRate = 0;
    int channels = 0;
    MpegVersion version = MpegVersion::Mpeg1;
    int samplesPerFrame = 0;
    std::uint64_t sourceSamples = 0;   // the whole source, as played; 0 when the cut did not read to its end
    std::uint64_t startSample = 0;     // first source sample of the cut
    std::uint64_t endSample = 0;       // first source sample left out
    std::uint64_t OutputSamples() const { return endSample - startSample; }
    std::uint32_t encoderDelay = 0;    // written into the new LAME tag
    std::uint32_t padding = 0;
    std::uint32_t audioFrames = 0;     // output frames after the Info frame
};

// One output frame handed to an editor before it is written.
struct EditableFrame {
    // The whole frame, header first. Change bytes in place; the size is fixed.
    // A CRC-protected frame gets its CRC recomputed after the editor returns.
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    FrameHeader header;
    SideInfo side;                 // parsed from `bytes` before the editor runs
    std::uint32_t outputIndex = 0; // 0 = first frame after the Info frame
    bool leadIn = false;           // before the frame that holds output sample 0
    bool built = false;            // the reservoir-carrying frame made by the cut (no audio of its own)
    // Per granule: the first output sample the decoder emits while decoding
    // it (576 samples each; negative for lead-in granules, whose samples the
    // decoder trims). A granule's global_gain shapes the samples emitted from
    // there for 576 samples directly, the next 576 through the overlap, and
    // some 512 more through the synthesis filter: up to kGranuleReach after it.
    std::int64_t granuleOutputStart[2] = {0, 0};
};

constexpr std::int64_t kGranuleSamples = 576;
constexpr std::int64_t kGranuleReach = 2 * 576 + 512;

// Lets a caller change frames of the cut, e.g. the gains for a fade.
struct FrameEditor {
    // Called once, after the plan is known and before anything is written:
    // the output ranges whose frames the caller wants to see. A frame is
    // handed over when [granuleOutputStart of its first granule,
    // granuleOutputStart of its last granule + kGranuleReach) meets a range;
    // every lead-in frame is handed over when a range starts at or before 0.
    std::function<std::vector<SampleRange>(const CutPlan&)> ranges;
    // Called for each such frame, in output order, before it is written.
    // Frames outside the ranges are copied unchanged. A handed-over frame is
    // changed where it waits in the output's write buffer and goes out with
    // the frames around it, so the ranges may cover the whole cut.
    std::function<void(EditableFrame&)> edit;
    // Output ranges the verification after writing leaves out of its sample
    // comparison (the edited sound and the margin after it).
    std::function<std::vector<SampleRange>(const CutPlan&)> unverified;
    // An extra check of the written, not yet named output (readable at
    // `path`) before it is given its name: an empty string accepts it, any
    // other text is the reason to discard it (printed by the caller).
    std::function<std::string(const std::string& path, const CutPlan&)> check;
    // The same, on the decoded samples: `read` fills output samples
    // [from, from + n) of the written cut and the source's samples at the
    // same place, both decoded by libmpg123 from the descriptors the cut
    // checked (reading on from where the last read ended is cheapest); it
    // returns false when either does not decode in full.
    using ReadDecodes = std::function<bool(std::uint64_t from, std::size_t n, std::vector<std::int16_t>& output,
                                           std::vector<std::int16_t>& source)>;
    std::function<std::string(const ReadDecodes& read, const CutPlan&)> checkSamples;
};

struct ExactCutRequest {
    std::string input;
    std::string output;   // created exclusively; never replaced
    CutTime start;
    CutTime end;
    // Decode and compare the whole output, instead of its first and last frames.
    bool verifyAll = false;
    FrameEditor editor;   // optional: any member may be empty
    // Text frames that replace the source's own in the carried tag (a
    // track's title and number from an album's sheet, …); optional.
    std::vector<tags::TagText> tagTexts;
    // Optional: the checked output is handed over here unnamed instead of
    // being named at `output`; the caller names it (Commit), or lets it go.
    // Several cuts named together wait for the disk once, not once each.
    platform::NewFile* unnamedOutput = nullptr;
};

// Why a cut failed, for callers that act on the kind (the window falls back
// to a byte cut when the file, not the range or the disk, is the reason).
enum class CutFailure {
    None,
    Range,    // the times: START not before END, too short, past the end
    Source,   // the input cannot be read or is not a stream this cut handles
    Output,   // the output cannot be created, written or named (disk, folder, permissions)
    Check,    // the output was written but did not decode to the source's samples
};

struct ExactCutResult {
    bool ok = false;
    CutFailure failure = CutFailure::None;
    // With CutFailure::Output: the errno of the failed call.
    int error = 0;
    // On failure: one line naming the cause, no trailing newline.
    std::string message;
    // On success: what of the source's tags the cut left out, one line each,
    // and the line of DamageWarning when the cut holds damaged frames.
    std::vector<std::string> warnings;
    // On success: the cut's frames that ffmpeg plays otherwise than promised.
    DamageReport damage;
    CutPlan plan;
};

// Where the source's played samples lie in its frames, for a decoder of the
// caller's own (the loudness map decodes pieces of one song on several
// threads, each through the descriptor with a libmpg123 reader of its own,
// opened with gapless off and Xing/Info frames decoded as audio, `head`
// first). From a few frames after the decode's start, libmpg123 decodes
// every sample bit for bit as in a decode from the song's start.
struct DecodeRuns {
    // A frame built to carry the reservoir the first real frame reaches
    // back for (empty when the decode starts at the song's start).
    std::vector<unsigned char> head;
    // Then the frames, from a few before the wanted place to the end of the
    // file; junk and tags between frames left out.
    std::vector<decode::ByteRun> runs;
    // Raw sample (counted from the first audio frame, untrimmed) of the
    // decode's first sample, and of the wanted played sample.
    std::uint64_t firstRaw = 0;
    std::uint64_t fromRaw = 0;
    // Raw samples [discardFrom, discardTo) are not played (the padding
    // ffmpeg drops where files joined end to end meet); empty when equal.
    std::uint64_t discardFrom = 0;
    std::uint64_t discardTo = 0;
};

// A source opened once (its descriptor is the only way it is read after
// the checks on opening) and read as the cut reads it, for several cuts:
// each cut reads only the frames it needs, and what one cut learned of the
// frames (where they are) serves the next. Not for two threads at once.
class ExactSource {
public:
    // nullptr when `path` cannot be opened or is not a layer III stream;
    // `failure` then says why (CutFailure::Source).
    static std::unique_ptr<ExactSource> Open(const std::string& path, ExactCutResult& failure);
    // The same from `fd`, a source the caller opened and closes (read
    // through a duplicate of it; `path` only names it in messages).
    static std::unique_ptr<ExactSource> Open(int fd, const std::string& path, ExactCutResult& failure);
    ~ExactSource();
    ExactSource(const ExactSource&) = delete;
    ExactSource& operator=(const ExactSource&) = delete;

    int SampleRate() const;
    int Channels() const;
    // The whole source's length in samples, as the cut counts them; reads
    // every frame header once (nullopt when the reading fails).
    std::optional<std::uint64_t> Samples();
    // The descriptor the source is read through; open as long as the source.
    int Descriptor() const;
    // The path it was opened by, for messages.
    const std::string& Path() const;
    // Where to decode from for played sample `from` (at most Samples());
    // reads every frame header first. nullopt when they cannot be read.
    // The result holds no reference to the source: a decode of it may run
    // on another thread while this one goes on using the source.
    std::optional<DecodeRuns> RunsFrom(std::uint64_t from);

private:
    explicit ExactSource(std::unique_ptr<SourceScan> scan);
    std::unique_ptr<SourceScan> m_scan;
    friend ExactCutResult ExactCut(ExactSource& source, const ExactCutRequest& request);
};

// Makes the cut. On success the output exists under its name and decodes to
// the source's samples [start, end): ffmpeg bit for bit; libmpg123 within 1
// per sample of its own decode of the source's frames, which the call has
// checked on the first and last frames that no editor changed, or on
// everything with verifyAll. On failure nothing is left at `output` (an
// existing file there is never touched) and the source is never changed.
// Refuses START not before END, a cut under 100 ms, END past the end, a
// file that is not layer III MPEG audio, a cut that reaches a change of
// format, a cut across the join of two files whose first one's trim lies
// inside it. (Past junk or a tag between frames ffmpeg also drops the frame
// before them; the cut keeps it, as libmpg123 and the player do.)
ExactCutResult ExactCut(const ExactCutRequest& request);

// The same from an opened source (request.input only names it in messages).
ExactCutResult ExactCut(ExactSource& source, const ExactCutRequest& request);

}  // namespace mp3
