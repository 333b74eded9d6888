#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp3/FrameHeader.h"
#include "mp3/ReservoirFrame.h"

namespace mp3 {

// How ffmpeg's layer III decoder reads one frame of a stream, worked out
// from the frame's header and side information alone, so that a cut can
// tell where ffmpeg plays a damaged source otherwise than the cut would.
//
// ffmpeg rejects a frame whose side information holds a big_values past 288
// or a window-switched granule of block type 0: the frame yields no samples
// at all, and the stream plays one frame shorter. libmpg123 keeps the
// frame's length (it decodes it, or plays silence where it cannot).
//
// ffmpeg also keeps the bit reservoir its own way. After a frame it holds
// only the main-data bytes that frame left unread (plus at most 512 bytes of
// the frame's own), and after a rejected frame the frame's last bytes, side
// information included. So a frame whose main_data_begin reaches further
// back than that decodes its first granules as silence, or reads bytes that
// are not main data, where libmpg123 (which keeps the earlier frames' main
// data whole) decodes them as encoded. The frame still plays its full length.

// What ffmpeg's decoder holds of the bit reservoir between two frames.
struct FfmpegReservoir {
    std::uint32_t held = 0;     // bytes it holds; main_data_begin may reach back this far
    std::uint32_t genuine = 0;  // of those, the last ones that are the stream's main data in order
    bool operator==(const FfmpegReservoir&) const = default;
};

enum class FrameFate : std::uint8_t {
    Decoded,    // from its own main data, as encoded
    Concealed,  // at full length, but not all from its own main data
    Dropped,    // rejected: no samples at all
};

enum class DropCause : std::uint8_t {
    None,
    BigValues,  // big_values past 288
    BlockType,  // window switching with block type 0
};

struct FfmpegFrameReading {
    FrameFate fate = FrameFate::Decoded;
    DropCause dropCause = DropCause::None;
    // Leading granules whose main data lies before what the reservoir holds:
    // ffmpeg decodes them as silence. Counted only where they have main data.
    int silencedGranules = 0;
    // Main data read in part from bytes the reservoir holds that are not the
    // stream's main data (the side information of a rejected frame).
    bool foreignBytes = false;
    // The main data runs past the end of the frame.
    bool overrun = false;
    // Granule 0 is silence while granule 1 takes scale factors from it: the
    // decoder takes the last ones it read, those of an earlier frame.
    bool earlierScaleFactors = false;
    // Granule 0 was decoded: its scale factors are the ones a later frame's
    // silenced granule 0 leaves to its granule 1.
    bool readsGranule0 = false;
    // The reservoir the next frame finds.
    FfmpegReservoir after;
    // `after` follows from this frame alone, whatever the reservoir held
    // before it: the frame was rejected, or its main data reaches past
    // main_data_begin into its own bytes. From such a frame on, the
    // reservoir is known exactly.
    bool afterFromFrameAlone = false;
};

// Why ffmpeg rejects the layer III frame whose header is `h` and whose first
// MainDataOffset() bytes are at `frame`; DropCause::None when it does not.
// Cheap enough for every frame of a long cut.
DropCause DropCauseOf(const FrameHeader& h, const unsigned char* frame);

// How ffmpeg reads the layer III frame whose header is `h`, whose `size`
// bytes start at `frame` (at least h.MainDataOffset() of them), when its
// decoder holds `before`. The stream's first frame finds an empty reservoir,
// as does every frame after a seek.
FfmpegFrameReading ReadAsFfmpeg(const FrameHeader& h, const unsigned char* frame, std::size_t size,
                                const FfmpegReservoir& before);

// One source frame as the scan read it.
struct FrameBytes {
    FrameHeader header;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

// The frame a cut builds to carry the reservoir, chosen so that ffmpeg reads
// the cut's first source frames as it reads them in the source.
struct ReservoirChoice {
    ReservoirFrameShape shape;
    std::vector<unsigned char> frame;
    // Of the source frames given, how many ffmpeg still reads otherwise in
    // the cut than in the source (0 when the choice matches its reading).
    std::uint32_t differing = 0;
    // A frame around the cut's start (the two before its first kept frame
    // to the two after it) is damaged: ffmpeg drops or conceals it in the
    // source, and libmpg123 may conceal it its own way.
    bool damageAtStart = false;
};

// `kept`: the cut's first source frames (a few past the lead-in are
// enough: the readings agree again after the first frame whose main data
// ends in its own bytes). `sourceBefore`: what ffmpeg holds before the first
// of them when it plays the source, if known. `reservoir`: the main-data
// bytes before the first of them, the last ones last. The plain frame (it
// carries what the first frame reaches back for, and ffmpeg holds all of
// its main data) is kept unless it makes ffmpeg read a frame otherwise;
// then a frame leaving ffmpeg exactly the reservoir it held in the source,
// or the scale factors of the granule 0 it read last, or both.
// `lastGranule0`: the scale factors of the last granule 0 ffmpeg decoded
// before them in the source, where known (MPEG-1).
ReservoirChoice ChooseReservoirFrame(const std::vector<FrameBytes>& kept,
                                     const std::optional<FfmpegReservoir>& sourceBefore,
                                     const std::vector<unsigned char>& reservoir,
                                     const std::vector<ReservoirFrameShape::ScaleFactors>& lastGranule0 = {});

// The reservoir frame for a cut whose first kept source frame is
// frames[firstKept]: `frames` are the source's frames as the scan read them,
// from the stream's first one when `fromStreamStart` (else from some way
// before, where the reservoir is learnt from the first frame that leaves it
// alone), to a few past frames[firstKept]. `reservoir`: the main-data bytes
// before frames[firstKept], the last ones last.
ReservoirChoice PlanReservoirFrame(const std::vector<FrameBytes>& frames, std::size_t firstKept, bool fromStreamStart,
                                   const std::vector<unsigned char>& reservoir);

// What a cut holds that ffmpeg's decoder plays otherwise than the cut's
// promise: the cut keeps the source's frames as they are, and each decoder
// plays them as it plays them in the source.
struct DamageReport {
    // Frames of the cut (lead-in included) ffmpeg rejects, and why the first
    // was: ffmpeg plays nothing for them, libmpg123 plays them at full length.
    std::uint32_t dropped = 0;
    DropCause cause = DropCause::None;
    // Samples ffmpeg plays fewer than the cut promises, and how many of
    // them are missing at its start (a rejected frame before the first
    // wanted sample makes ffmpeg's trim of the start reach further).
    std::uint64_t ffmpegShortBy = 0;
    std::uint64_t ffmpegLateBy = 0;
    // The cut's first source frames that ffmpeg reads otherwise than in the
    // source (their main data lies outside the reservoir it holds there,
    // and no built frame can give it the same): its first samples differ.
    std::uint32_t startDiffers = 0;
    std::uint32_t Frames() const { return dropped + startDiffers; }
};

// One line saying how many damaged frames the cut holds and what each
// decoder does with them; "" when ffmpeg plays the cut as promised.
std::string DamageWarning(const DamageReport& report, int sampleRate);

}  // namespace mp3
