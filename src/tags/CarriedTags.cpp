#include "tags/CarriedTags.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/BigEndian.h"
#include "platform/FileIo.h"
#include "tags/Id3v2Header.h"

namespace tags {

namespace {

using TagLib::ByteVector;

constexpr std::size_t kId3v2HeaderBytes = 10;  // the tag's header, and a v2.3/v2.4 frame's
constexpr std::size_t kId3v1Bytes = 128;
constexpr std::size_t kApeFooterBytes = 32;

// Frames whose content is measured against the whole song's timeline or
// bytes: after a cut they would point players at the wrong length, times or
// offsets.
//   TLEN length, TSIZ byte size (v2.3), ETCO event times, MLLT a byte/time
//   lookup table, SYTC tempo times, SYLT timed lyrics, POSS a playing
//   position, SEEK/ASPI offsets into the file, CHAP/CTOC chapter times.
constexpr std::array<std::string_view, 12> kTimelineFrames = {
    "TLEN", "TSIZ", "ETCO", "MLLT", "SYTC", "SYLT", "POSS", "SEEK", "ASPI", "CHAP", "CTOC", "RBUF"};

bool IsTimelineFrame(std::string_view id)
{
    return std::find(kTimelineFrames.begin(), kTimelineFrames.end(), id) != kTimelineFrames.end();
}

// Free-form fields (ID3v2 TXXX/COMM descriptions, APEv2 keys) measured on the
// whole song: gapless players read the encoder delay, padding and sample
// count from iTunSMPB, and ReplayGain's gains and peaks are the song's, not
// the cut's (the cut's LAME tag has its gains zeroed for the same reason),
// as are mp3gain's lowest and highest global gains and the record of a gain
// change, which counts the whole song's frames.
bool IsWholeSongField(const TagLib::String& name)
{
    const std::string upper = name.upper().to8Bit(true);
    return upper == "ITUNSMPB" || upper.rfind("REPLAYGAIN_", 0) == 0 || upper == "MP3GAIN_MINMAX" ||
           upper == "MP3GAIN_ALBUM_MINMAX" || upper == "ORVIKTA_GAIN_UNDO";
}

bool MakesCutWrong(const TagLib::ID3v2::Frame& frame)
{
    const ByteVector id = frame.frameID();
    if (IsTimelineFrame(std::string_view(id.data(), id.size())))
        return true;
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame))
        return IsWholeSongField(text->description());
    if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(&frame))
        return IsWholeSongField(comment->description());
    return false;
}

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1u << 20));
    return text;
}

const std::string& BudgetText()
{
    static const std::string text = "a cut carries at most " + Megabytes(kCarriedTagBudget) + " of tags";
    return text;
}

// Bytes a zlib stream inflates to, counted without keeping them; stops
// counting once past `cap`.
std::uint64_t InflatedSize(const ByteVector& compressed, std::uint64_t cap)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = compressed.size();
    std::array<unsigned char, 64 * 1024> scratch;
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= cap) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t produced = scratch.size() - stream.avail_out;
        total += produced;
        if (produced == 0 && status == Z_BUF_ERROR)
            break;
    }
    inflateEnd(&stream);
    return total;
}

// The header of a whole ID3v2 tag at the start of the file.
std::optional<Id3v2Header> ReadId3v2Header(int fd, std::uint64_t fileBytes)
{
    unsigned char h[Id3v2Header::kBytes];
    if (!platform::ReadFully(fd, h, sizeof h, 0))
        return std::nullopt;
    const std::optional<Id3v2Header> header = ParseId3v2Header(h, sizeof h);
    // Versions 2.2 to 2.4 are the ones TagLib renders.
    if (!header || header->major < 2 || header->major > 4)
        return std::nullopt;
    // A tag running past the end of the file has nothing sound to carry.
    if (Id3v2Header::kBytes + header->bodyBytes > fileBytes)
        return std::nullopt;
    return header;
}

// Reads `n` bytes of the tag's body (after its header) at `at`.
using BodyReader = std::function<bool(std::uint64_t at, void* out, std::size_t n)>;

bool ValidFrameId(const unsigned char* id)
{
    return std::all_of(id, id + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The frames of an ID3v2.3 or 2.4 body that a cut carries, walked as TagLib
// walks them (the same sizes, the same stop at padding or a bad frame) but
// reading only the headers of frames it leaves out.
class Id3FrameWalk {
public:
    Id3FrameWalk(const Id3v2Header& header, BodyReader read, const FrameFilter& keep)
        : m_header(header), m_read(std::move(read)), m_keep(keep)
    {
    }

    // The kept frames' (offset, size) in the body, and why others were left out.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> kept;
    std::uint64_t keptBytes = 0;
    std::vector<std::string> warnings;

    void Run()
    {
        std::uint64_t at = 0;
        if (m_header.Extended()) {
            unsigned char size[4];
            if (!m_read(0, size, 4))
                return;
            // ID3v2.3 counts the size field out, 2.4 in (TagLib reads every
            // extended header the 2.4 way, and then no frame of a 2.3 tag).
            at = m_header.major == 3 ? 4 + std::uint64_t(platform::GetBigEndian32(size)) : SyncSafeOrPlain32(size);
        }
        std::uint64_t budget = kCarriedTagBudget;
        while (at + kId3v2HeaderBytes <= m_header.bodyBytes) {
            unsigned char h[kId3v2HeaderBytes];
            if (!m_read(at, h, sizeof h) || h[0] == 0 || !ValidFrameId(h))
                break;  // padding, or no frame TagLib would read either
            const std::uint32_t size = FrameSize(at, h);
            const bool dataLength = m_header.major == 4 && (h[9] & 0x01);
            if (size <= (dataLength ? 4u : 0u) || at + kId3v2HeaderBytes + size > m_header.bodyBytes)
                break;
            Consider(at, h, size, budget);
            at += kId3v2HeaderBytes + size;
        }
    }

private:
    std::uint32_t FrameSize(std::uint64_t at, const unsigned char* h)
    {
        if (m_header.major == 3)
            return platform::GetBigEndian32(h + 4);
        // Some writers put ID3v2.3 (plain) sizes in 2.4 frames: take the plain
        // size when only it lands on the next frame, as TagLib does.
        const std::uint32_t size = SyncSafeOrPlain32(h + 4);
        const std::uint32_t plain = platform::GetBigEndian32(h + 4);
        if (size > 127 && !FrameIdAt(at + kId3v2HeaderBytes + size) && FrameIdAt(at + kId3v2HeaderBytes + plain))
            return plain;
        return size;
    }

    bool FrameIdAt(std::uint64_t at)
    {
        unsigned char id[4];
        return at + 4 <= m_header.bodyBytes && m_read(at, id, 4) && ValidFrameId(id);
    }

    void Consider(std::uint64_t at, const unsigned char* h, std::uint32_t size, std::uint64_t& budget)
    {
        const std::string id(reinterpret_cast<const char*>(h), 4);
        if (!m_keep(id))
            return;
        const unsigned flags = h[9];
        const bool v3 = m_header.major == 3;
        const bool compressed = v3 ? flags & 0x80 : flags & 0x08;
        const bool encrypted = v3 ? flags & 0x40 : flags & 0x04;
        if (encrypted) {
            // TagLib would write it back without its flags, as plain data.
            warnings.push_back("left out the encrypted ID3v2 frame " + id + ": it cannot be carried");
            return;
        }
        const std::uint64_t stored = kId3v2HeaderBytes + std::uint64_t(size);
        // Text is held four bytes a character while TagLib rewrites it.
        const std::uint64_t weight = IsTextFrame(id) ? 4 : 1;
        if (stored * weight > budget) {
            warnings.push_back("left out the ID3v2 frame " + id + " (" + Megabytes(stored) + "): " + BudgetText());
            return;
        }
        std::uint64_t cost = stored * weight;
        if (compressed) {
            // TagLib inflates the whole frame whatever it claims: count what it would get.
            ByteVector body(size);
            if (!m_read(at + kId3v2HeaderBytes, body.data(), size))
                return;
            if (!v3 && (m_header.Unsynchronised() || (flags & 0x02)))
                body = TagLib::ID3v2::SynchData::decode(body);
            const std::uint64_t inflated = InflatedSize(body.mid(4), budget / weight);
            cost = std::max(cost, (kId3v2HeaderBytes + inflated) * weight);
            if (cost > budget) {
                warnings.push_back("left out the compressed ID3v2 frame " + id + ": it inflates past what " +
                                   BudgetText());
                return;
            }
        }
        budget -= cost;
        kept.emplace_back(at, static_cast<std::uint32_t>(stored));
        keptBytes += stored;
    }

    static bool IsTextFrame(const std::string& id)
    {
        return id[0] == 'T' || id[0] == 'W' || id == "COMM" || id == "USLT" || id == "USER" || id == "OWNE" ||
               id == "POPM" || id == "COMR";
    }

    Id3v2Header m_header;
    BodyReader m_read;
    const FrameFilter& m_keep;
};

ByteVector RenderHeader(unsigned major, unsigned flags, std::size_t bodyBytes)
{
    ByteVector header("ID3", 3);
    header.append(char(major));
    header.append(char(0));
    header.append(char(flags));
    header.append(TagLib::ID3v2::SynchData::fromUInt(static_cast<unsigned>(bodyBytes)));
    return header;
}

// An ID3v2 tag parsed from bytes in memory, header first.
class TagFromBytes : public TagLib::ID3v2::Tag {
public:
    TagFromBytes() = default;
    explicit TagFromBytes(const ByteVector& whole)
    {
        header()->setData(whole.mid(0, kId3v2HeaderBytes));
        parse(whole.mid(kId3v2HeaderBytes));
    }
};

// An APEv2 tag parsed from its items and footer in memory.
class ApeFromBytes : public TagLib::APE::Tag {
public:
    ApeFromBytes(const ByteVector& footerBytes, const ByteVector& items)
    {
        footer()->setData(footerBytes);
        parse(items);
    }
};

// The leading tag's frames that `keep` takes, raw, under a fresh header: the
// tag less its extended header, its padding, the frames `keep` refuses (by
// their ID) and the ones over budget. Empty when the source has no leading
// tag; `sourceBytes` is what the source's tag takes in the file.
ByteVector KeptId3v2Tag(int fd, std::uint64_t fileBytes, const FrameFilter& keep, std::vector<std::string>& warnings,
                        std::uint64_t* sourceBytes = nullptr)
{
    const auto header = ReadId3v2Header(fd, fileBytes);
    if (!header)
        return {};
    if (sourceBytes)
        *sourceBytes = std::min<std::uint64_t>(fileBytes, header->TotalBytes());
    // ID3v2.2 (no compression there) and an unsynchronised 2.3 tag are read
    // whole: their frame boundaries lie in the decoded bytes. Held twice
    // while decoded, they get half the budget.
    const bool readWhole = header->major == 2 || (header->major == 3 && header->Unsynchronised());
    if (readWhole && header->bodyBytes > kCarriedTagBudget / 2) {
        warnings.push_back("left out the ID3v2 tag (" + Megabytes(header->bodyBytes) + "): a cut carries at most " +
                           Megabytes(kCarriedTagBudget / 2) + " of an ID3v2.2 or unsynchronised ID3v2.3 tag");
        return {};
    }
    ByteVector body;
    if (readWhole) {
        body.resize(header->bodyBytes);
        if (!platform::ReadFully(fd, body.data(), body.size(), kId3v2HeaderBytes))
            return {};
        if (header->major == 2) {
            ByteVector whole = RenderHeader(2, header->flags, body.size());
            whole.append(body);
            return whole;
        }
        body = TagLib::ID3v2::SynchData::decode(body);
    }
    Id3v2Header walked = *header;
    walked.bodyBytes = readWhole ? body.size() : header->bodyBytes;
    const BodyReader read = [&](std::uint64_t at, void* out, std::size_t n) {
        if (!readWhole)
            return platform::ReadFully(fd, out, n, kId3v2HeaderBytes + at);
        if (at + n > body.size())
            return false;
        std::memcpy(out, body.data() + at, n);
        return true;
    };
    Id3FrameWalk walk(walked, read, keep);
    walk.Run();
    warnings.insert(warnings.end(), walk.warnings.begin(), walk.warnings.end());
    if (walk.kept.empty())
        return {};
    // No extended header, footer or experimental flag; a 2.3 tag is decoded
    // now, and a 2.4 tag's frames still say whether they are unsynchronised.
    const unsigned flags = header->major == 4 ? header->flags & 0x80 : 0;
    ByteVector tag = RenderHeader(header->major, flags, walk.keptBytes);
    const unsigned headerBytes = tag.size();
    tag.resize(static_cast<unsigned>(headerBytes + walk.keptBytes));
    char* out = tag.data() + headerBytes;
    for (const auto& [at, size] : walk.kept) {
        if (!read(at, out, size))
            return {};
        // A 2.4 frame size as TagLib must read it here, where the frame
        // after it may be another than in the source.
        if (header->major == 4) {
            const ByteVector frameSize = TagLib::ID3v2::SynchData::fromUInt(static_cast<unsigned>(size - kId3v2HeaderBytes));
            std::copy(frameSize.begin(), frameSize.end(), out + 4);
        }
        out += size;
    }
    return tag;
}

// The text items of an APEv2 tag at the end of the file (before an ID3v1
// block), as TagLib names them; empty without one.
TagLib::PropertyMap ApeItems(int fd, std::uint64_t audioEnd, std::vector<std::string>& warnings)
{
    if (audioEnd < kApeFooterBytes)
        return {};
    ByteVector footerBytes(static_cast<unsigned>(kApeFooterBytes));
    if (!platform::ReadFully(fd, footerBytes.data(), kApeFooterBytes, audioEnd - kApeFooterBytes) ||
        !footerBytes.startsWith("APETAGEX"))
        return {};
    TagLib::APE::Footer footer(footerBytes);
    const std::uint64_t tagBytes = footer.tagSize();  // the items and the footer
    if (tagBytes < kApeFooterBytes || tagBytes > audioEnd)
        return {};
    const std::uint64_t itemBytes = tagBytes - kApeFooterBytes;
    if (itemBytes > kCarriedTagBudget / 4) {
        warnings.push_back("left out the APEv2 tag (" + Megabytes(itemBytes) + "): " + BudgetText());
        return {};
    }
    ByteVector items(static_cast<unsigned>(itemBytes));
    if (!platform::ReadFully(fd, items.data(), items.size(), audioEnd - tagBytes))
        return {};
    return ApeFromBytes(footerBytes, items).properties();
}

std::vector<unsigned char> Bytes(const ByteVector& v)
{
    return std::vector<unsigned char>(v.begin(), v.end());
}

}  // namespace

CarriedTags ReadCarriedTags(int fd)
{
    CarriedTags carried;
    const std::optional<std::uint64_t> size = platform::RegularFileSize(fd);
    if (!size)
        return carried;
    const std::uint64_t fileBytes = *size;

    std::uint64_t audioEnd = fileBytes;
    if (fileBytes >= kId3v1Bytes) {
        std::vector<unsigned char> last(kId3v1Bytes);
        if (platform::ReadFully(fd, last.data(), last.size(), fileBytes - kId3v1Bytes) && std::memcmp(last.data(), "TAG", 3) == 0) {
            carried.trailing = std::move(last);
            audioEnd -= kId3v1Bytes;
        }
    }

    const FrameFilter carriedByCuts = [](std::string_view id) { return !IsTimelineFrame(id); };
    const ByteVector kept = KeptId3v2Tag(fd, fileBytes, carriedByCuts, carried.warnings);
    const TagLib::PropertyMap ape = ApeItems(fd, audioEnd, carried.warnings);
    if (kept.isEmpty() && ape.isEmpty())
        return carried;

    TagFromBytes tag = kept.isEmpty() ? TagFromBytes() : TagFromBytes(kept);
    // Collect first: removing a frame invalidates the list being walked.
    TagLib::ID3v2::FrameList drop;
    for (TagLib::ID3v2::Frame* frame : tag.frameList()) {
        if (MakesCutWrong(*frame))
            drop.append(frame);
    }
    const bool tagLibReadNothing = !kept.isEmpty() && tag.frameList().isEmpty();
    for (TagLib::ID3v2::Frame* frame : drop)
        tag.removeFrame(frame, true);

    // The APEv2 items the ID3v2 tag does not already hold.
    const TagLib::PropertyMap present = tag.properties();
    for (const auto& [key, values] : ape) {
        if (IsWholeSongField(key) || present.contains(key))
            continue;
        if (TagLib::ID3v2::Frame* frame = TagLib::ID3v2::Frame::createTextualFrame(key, values))
            tag.addFrame(frame);
    }

    if (tag.frameList().isEmpty()) {
        // A tag TagLib reads no frame from still has its frames: carry them raw.
        if (tagLibReadNothing)
            carried.leading = Bytes(kept);
        return carried;
    }
    const bool v3 = !kept.isEmpty() && static_cast<unsigned char>(kept[3]) == 3;
    carried.leading = Bytes(tag.render(v3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4));
    return carried;
}

CarriedTags ReadCarriedTags(const std::string& sourcePath)
{
    // Only a regular file, opened without waiting: a named pipe is no song,
    // and has no tags.
    int error = 0;
    const platform::FileDescriptor fd = platform::OpenRegularFile(sourcePath, error);
    return fd.IsOpen() ? ReadCarriedTags(fd.Get()) : CarriedTags{};
}

void FitTrailingTag(CarriedTags& carried, std::uint64_t musicBytes)
{
    if (carried.trailing.size() <= musicBytes / 16)
        return;
    carried.trailing.clear();
    carried.warnings.push_back("left out the ID3v1 tag: the cut is too short to carry it (" +
                               std::to_string(musicBytes) + " bytes of audio; ffmpeg would play it longer)");
}

std::vector<unsigned char> CarriedId3v2Tag(const std::string& sourcePath)
{
    return ReadCarriedTags(sourcePath).leading;
}

LeadingFrames ReadLeadingFrames(int fd, const FrameFilter& keep)
{
    LeadingFrames frames;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return frames;
    const ByteVector tag = KeptId3v2Tag(fd, std::uint64_t(st.st_size), keep, frames.warnings, &frames.sourceBytes);
    frames.tag = Bytes(tag);
    return frames;
}

}  // namespace tags
