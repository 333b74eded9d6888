#include "mp3/FrameDamage.h"

#include <algorithm>

#include "mp3/SideInfo.h"
#include "platform/Format.h"

namespace mp3 {

namespace {

// The most of a frame's own bytes ffmpeg keeps for the next frames.
constexpr std::int64_t kKeptBytes = 512;

std::int64_t CeilBytes(std::int64_t bits)
{
    return (bits + 7) / 8;
}

std::int64_t GranuleBits(const SideInfo& side, int g)
{
    std::int64_t bits = 0;
    for (int c = 0; c < side.channels; ++c)
        bits += side.gr[g][c].part2_3_length;
    return bits;
}

// Bits [bit, bit + n) of `p`, most significant first; n ≤ 57 and p must
// hold 8 bytes from bit / 8 on.
std::uint32_t BitsAt(const unsigned char* p, std::uint32_t bit, int n)
{
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = word << 8 | p[bit / 8 + std::uint32_t(i)];
    return std::uint32_t((word << (bit % 8)) >> (64 - n));
}

}  // namespace

DropCause DropCauseOf(const FrameHeader& h, const unsigned char* frame)
{
    // Every granule's fields have a fixed length (59 bits, 63 for MPEG-2/2.5),
    // so big_values and the block type are read in place.
    unsigned char side[32 + 8] = {};
    std::copy(frame + h.SideInfoOffset(), frame + h.MainDataOffset(), side);
    const bool mpeg1 = h.version == MpegVersion::Mpeg1;
    const int channels = h.Channels();
    std::uint32_t bit = mpeg1 ? 9u + (channels == 1 ? 5u + 4u : 3u + 8u) : 8u + std::uint32_t(channels);
    const std::uint32_t granuleBits = mpeg1 ? 59 : 63;
    const std::uint32_t switchingAt = mpeg1 ? 33 : 38;
    for (int g = 0; g < h.Granules(); ++g) {
        for (int c = 0; c < channels; ++c, bit += granuleBits) {
            if (BitsAt(side, bit + 12, 9) > 288)
                return DropCause::BigValues;
            if (BitsAt(side, bit + switchingAt, 3) == 0b100)  // switching on, block type 0
                return DropCause::BlockType;
        }
    }
    return DropCause::None;
}

FfmpegFrameReading ReadAsFfmpeg(const FrameHeader& h, const unsigned char* frame, std::size_t size,
                                const FfmpegReservoir& before)
{
    FfmpegFrameReading reading;
    const SideInfo side = ParseSideInfo(h, frame);
    const std::int64_t own = std::int64_t(size) - std::int64_t(h.MainDataOffset());
    // Where the decoder cannot tell how much is left, it keeps the frame's
    // last bytes after its header (CRC and side information included).
    const std::int64_t tail = std::min<std::int64_t>(kKeptBytes, std::int64_t(size) - 4);
    auto keepTail = [&] {
        reading.after.held = std::uint32_t(tail);
        reading.after.genuine = std::uint32_t(std::min(tail, own));
    };

    reading.dropCause = DropCauseOf(h, frame);
    if (reading.dropCause != DropCause::None) {
        reading.fate = FrameFate::Dropped;
        reading.afterFromFrameAlone = true;
        keepTail();
        return reading;
    }

    // Positions in bits along the main data as the decoder sees it: the
    // reservoir it holds, then this frame's main data from bit 8 × held on.
    const std::int64_t held = before.held;
    const std::int64_t genuine = std::min<std::int64_t>(before.genuine, held);
    const std::int64_t begin = side.mainDataBegin;
    // Granules that start before what it holds are decoded as silence; their
    // lengths still move the reading on.
    std::int64_t at = 8 * held;
    int g = 0;
    for (; g < side.granules && at / 8 < begin; ++g) {
        const std::int64_t bits = GranuleBits(side, g);
        if (bits > 0)
            ++reading.silencedGranules;
        at += bits;
    }
    reading.readsGranule0 = g == 0;
    reading.earlierScaleFactors =
        g == 1 && side.granules == 2 && GranuleBits(side, 1) > 0 && (side.scfsi[0] | side.scfsi[1]) != 0;
    const std::int64_t start = at - 8 * begin;
    std::int64_t rest = 0;
    for (int k = g; k < side.granules; ++k)
        rest += GranuleBits(side, k);
    // Main data that reaches past main_data_begin ends in the frame's own
    // bytes however much the reservoir held: what is left is this frame's.
    reading.afterFromFrameAlone = std::int64_t(side.MainDataBits()) >= 8 * begin;
    std::int64_t end = 0;
    if (start >= 0 || g < side.granules) {
        end = start + rest;
        reading.foreignBytes = rest > 0 && start < 8 * (held - genuine);
    }
    // (Every granule silenced and the reading still short of the reservoir:
    // the reader stays at the reservoir's first byte, end = 0.)

    if (end < 8 * held) {
        // The reading ended in the reservoir: what it left unread stays
        // (never more than main_data_begin, so within the decoder's 512),
        // followed by this frame's main data (its last 512 bytes at most).
        const std::int64_t left = held - CeilBytes(end);
        const std::int64_t leftGenuine = std::min(left, genuine);
        if (own <= kKeptBytes) {
            reading.after.held = std::uint32_t(left + own);
            reading.after.genuine = std::uint32_t(leftGenuine + own);
        } else {
            reading.after.held = std::uint32_t(left + kKeptBytes);
            reading.after.genuine = std::uint32_t(kKeptBytes);
        }
    } else {
        const std::int64_t unread = own - CeilBytes(end - 8 * held);
        reading.overrun = unread < 0;
        if (unread < 0 || unread > kKeptBytes) {
            keepTail();
        } else {
            reading.after.held = std::uint32_t(unread);
            reading.after.genuine = std::uint32_t(unread);
        }
    }
    if (reading.silencedGranules > 0 || reading.foreignBytes || reading.overrun || reading.earlierScaleFactors)
        reading.fate = FrameFate::Concealed;
    return reading;
}

namespace {

// `scaleFactorsAgree`: the last granule 0 each decoder read before this
// frame is the same one in the cut and the source.
bool SameReading(const FfmpegFrameReading& a, const FfmpegFrameReading& b, bool scaleFactorsAgree)
{
    // Bytes that are not main data come from different frames in the cut
    // and the source, so such a frame is never known to agree.
    return a.fate == b.fate && a.silencedGranules == b.silencedGranules && a.overrun == b.overrun &&
           !a.foreignBytes && !b.foreignBytes && a.earlierScaleFactors == b.earlierScaleFactors &&
           (!a.earlierScaleFactors || scaleFactorsAgree);
}

// How many of `kept` ffmpeg reads otherwise after `built` than after the
// source's frames; every frame from the first that does on, when the two
// readings have not met again by the end of `kept`.
std::uint32_t Differing(const std::vector<FrameBytes>& kept, FfmpegReservoir source,
                        const std::vector<unsigned char>& built, std::size_t carried, bool sameGranule0)
{
    const FrameHeader header = *ParseFrameHeader(built.data());
    FfmpegReservoir cut = ReadAsFfmpeg(header, built.data(), built.size(), {}).after;
    // Only the carried bytes at its end are the source's main data.
    cut.genuine = std::min<std::uint32_t>(cut.held, std::uint32_t(carried));
    std::uint32_t differing = 0;
    std::uint32_t sinceFirst = 0;
    // Unless it repeats them, the built frame's granule 0 scale factors are
    // not those of the source's last granule 0.
    bool scaleFactorsAgree = sameGranule0;
    for (const FrameBytes& f : kept) {
        if (cut == source && scaleFactorsAgree)
            return differing;
        const FfmpegFrameReading inSource = ReadAsFfmpeg(f.header, f.bytes, f.size, source);
        const FfmpegFrameReading inCut = ReadAsFfmpeg(f.header, f.bytes, f.size, cut);
        if (!SameReading(inSource, inCut, scaleFactorsAgree))
            ++differing;
        if (differing > 0)
            ++sinceFirst;
        if (inSource.readsGranule0 != inCut.readsGranule0)
            scaleFactorsAgree = false;
        else if (inSource.readsGranule0)
            scaleFactorsAgree = true;
        source = inSource.after;
        cut = inCut.after;
    }
    return cut == source && scaleFactorsAgree ? differing : sinceFirst;
}

}  // namespace

ReservoirChoice ChooseReservoirFrame(const std::vector<FrameBytes>& kept,
                                     const std::optional<FfmpegReservoir>& sourceBefore,
                                     const std::vector<unsigned char>& reservoir,
                                     const std::vector<ReservoirFrameShape::ScaleFactors>& lastGranule0)
{
    ReservoirChoice choice;
    if (kept.empty())
        return choice;
    const FrameBytes& first = kept.front();
    const std::size_t begin = ParseSideInfo(first.header, first.bytes).mainDataBegin;
    choice.shape.carry = begin;
    choice.frame = MakeReservoirFrame(first.header, reservoir, choice.shape);
    if (!sourceBefore)
        return choice;
    choice.differing = Differing(kept, *sourceBefore, choice.frame, std::min(begin, reservoir.size()), false);

    // Otherwise, in this order: the reservoir ffmpeg held in the source,
    // the last scale factors of a granule 0 it read there, both.
    ReservoirFrameShape exact;
    exact.leave = sourceBefore->held;
    exact.carry = std::max<std::size_t>(begin, sourceBefore->held);
    ReservoirFrameShape plainWithScaleFactors = choice.shape;
    plainWithScaleFactors.granule0 = lastGranule0;
    ReservoirFrameShape exactWithScaleFactors = exact;
    exactWithScaleFactors.granule0 = lastGranule0;
    std::vector<ReservoirFrameShape> others{exact};
    if (!lastGranule0.empty())
        others.insert(others.end(), {plainWithScaleFactors, exactWithScaleFactors});
    for (const ReservoirFrameShape& shape : others) {
        if (choice.differing == 0)
            break;
        std::vector<unsigned char> frame = MakeReservoirFrame(first.header, reservoir, shape);
        if (frame.empty())
            continue;
        const std::uint32_t differing =
            Differing(kept, *sourceBefore, frame, std::min(shape.carry, reservoir.size()), !shape.granule0.empty());
        if (differing < choice.differing) {
            choice.shape = shape;
            choice.frame = std::move(frame);
            choice.differing = differing;
        }
    }
    return choice;
}

namespace {

// MPEG-1 scale factor lengths in bits by scalefac_compress.
constexpr int kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr int kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// The scale factors of granule 0 of `f` as ffmpeg read them, its main data
// starting at bit `dataBit` of `reservoir`; empty when they lie outside it.
std::vector<ReservoirFrameShape::ScaleFactors> Granule0ScaleFactors(const FrameBytes& f,
                                                                   const std::vector<unsigned char>& reservoir,
                                                                   std::int64_t dataBit)
{
    const SideInfo side = ParseSideInfo(f.header, f.bytes);
    std::vector<ReservoirFrameShape::ScaleFactors> channels;
    for (int c = 0; c < side.channels; ++c) {
        const GranuleChannel& gc = side.gr[0][c];
        ReservoirFrameShape::ScaleFactors sf;
        sf.scalefacCompress = std::uint8_t(gc.scalefacCompress);
        sf.windowSwitching = gc.windowSwitching;
        sf.blockType = gc.blockType;
        sf.mixedBlock = gc.mixedBlock;
        const int slen1 = kSlen1[gc.scalefacCompress & 15], slen2 = kSlen2[gc.scalefacCompress & 15];
        const int length = gc.windowSwitching && gc.blockType == 2 ? (gc.mixedBlock ? 17 : 18) * slen1 + 18 * slen2
                                                                   : 11 * slen1 + 10 * slen2;
        if (dataBit < 0 || dataBit + length > std::int64_t(reservoir.size()) * 8)
            return {};
        for (std::int64_t bit = dataBit; bit < dataBit + length; ++bit)
            sf.bits.push_back((reservoir[std::size_t(bit / 8)] >> (7 - bit % 8)) & 1);
        channels.push_back(std::move(sf));
        dataBit += gc.part2_3_length;
    }
    return channels;
}

}  // namespace

ReservoirChoice PlanReservoirFrame(const std::vector<FrameBytes>& frames, std::size_t firstKept, bool fromStreamStart,
                                   const std::vector<unsigned char>& reservoir)
{
    firstKept = std::min(firstKept, frames.size());
    FfmpegReservoir held, before;
    bool known = fromStreamStart, knownBefore = known;
    bool damageAtStart = false;
    // The last frame before the cut whose granule 0 ffmpeg decoded from the
    // stream's own bytes, while what it held was known.
    std::optional<std::size_t> lastGranule0;
    for (std::size_t i = 0; i < frames.size() && i <= firstKept + 2; ++i) {
        if (i == firstKept) {
            before = held;
            knownBefore = known;
        }
        const FrameBytes& f = frames[i];
        const FfmpegFrameReading r = ReadAsFfmpeg(f.header, f.bytes, f.size, held);
        if (i + 2 >= firstKept)
            damageAtStart = damageAtStart || r.fate != FrameFate::Decoded;
        if (i < firstKept && r.readsGranule0)
            lastGranule0 = known && !r.foreignBytes ? std::optional<std::size_t>(i) : std::nullopt;
        held = r.after;
        known = known || r.afterFromFrameAlone;
    }
    if (firstKept == frames.size()) {
        before = held;
        knownBefore = known;
    }
    std::vector<ReservoirFrameShape::ScaleFactors> scaleFactors;
    if (lastGranule0 && frames[*lastGranule0].header.version == MpegVersion::Mpeg1) {
        // Its main-data area ends where those of the frames after it begin.
        std::int64_t areaEnd = std::int64_t(reservoir.size());
        for (std::size_t i = *lastGranule0 + 1; i < firstKept; ++i)
            areaEnd -= std::int64_t(frames[i].size - frames[i].header.MainDataOffset());
        const FrameBytes& f = frames[*lastGranule0];
        const std::int64_t area = std::int64_t(f.size - f.header.MainDataOffset());
        const std::int64_t begin = ParseSideInfo(f.header, f.bytes).mainDataBegin;
        scaleFactors = Granule0ScaleFactors(f, reservoir, 8 * (areaEnd - area - begin));
    }
    const std::vector<FrameBytes> kept(frames.begin() + std::ptrdiff_t(firstKept), frames.end());
    ReservoirChoice choice = ChooseReservoirFrame(
        kept, knownBefore ? std::optional<FfmpegReservoir>(before) : std::nullopt, reservoir, scaleFactors);
    choice.damageAtStart = knownBefore && damageAtStart;
    return choice;
}

namespace {

std::string CauseText(DropCause cause)
{
    return cause == DropCause::BigValues ? "big_values past 288" : "block type 0 with window switching";
}

}  // namespace

std::string DamageWarning(const DamageReport& report, int sampleRate)
{
    const std::uint32_t frames = report.Frames();
    if (frames == 0)
        return {};
    std::string text = std::to_string(frames) + (frames == 1 ? " damaged frame" : " damaged frames") + " in the range: ";
    const char* them = frames == 1 ? "it" : "them";
    if (report.dropped > 0) {
        text += "ffmpeg drops ";
        text += report.dropped == frames ? them : std::to_string(report.dropped) + " of them";
        text += " (" + CauseText(report.cause) + "), as it does in the source, so in ffmpeg the clip ";
        if (report.ffmpegLateBy > 0)
            text += "starts " + platform::SecondsText(report.ffmpegLateBy, sampleRate) + " late and ";
        text += "plays " + platform::SecondsText(report.ffmpegShortBy, sampleRate) + " short; ";
    }
    if (report.startDiffers > 0) {
        text += "ffmpeg reads ";
        text += report.startDiffers == frames ? std::string(them) : std::to_string(report.startDiffers);
        text += " at the start otherwise than in the source, where it leans on what ffmpeg kept of the damaged "
                "frames before, so the clip's first samples differ in ffmpeg; ";
    }
    return text + "libmpg123 plays " + them + " as in the source";
}

}  // namespace mp3
