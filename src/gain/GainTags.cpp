#include "gain/GainTags.h"

#include <taglib/apefooter.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cstring>

#include "chapters/ChapterFrames.h"
#include "gain/FileIo.h"
#include "platform/BigEndian.h"
#include "platform/FileIo.h"
#include "tags/Id3v2Header.h"
#include "platform/NewFile.h"

namespace gain {

namespace {

using TagLib::ByteVector;

constexpr std::size_t kHeaderBytes = 10;  // an ID3v2 tag's header, and a v2.3/2.4 frame's
// What is held in memory of the tags: a larger ID3v2.2 or unsynchronised
// ID3v2.3 tag, which must be converted, is refused; a larger APEv2 tag, or
// TXXX frame, is copied without being read. (An undo record of every field
// of a 20-minute song, clamped, is under 2 MiB.)
constexpr std::size_t kTagMemory = 16u << 20;
constexpr std::size_t kLargestText = kTagMemory;

void PutSyncSafe32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>((v >> 21) & 0x7F);
    p[1] = static_cast<unsigned char>((v >> 14) & 0x7F);
    p[2] = static_cast<unsigned char>((v >> 7) & 0x7F);
    p[3] = static_cast<unsigned char>(v & 0x7F);
}

std::string Upper(std::string s)
{
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool ValidFrameId(const unsigned char* id)
{
    return std::all_of(id, id + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A TXXX frame that renders in the version of the tag it joins.
class TextFrame : public TagLib::ID3v2::UserTextIdentificationFrame {
public:
    TextFrame(const TagText& text, unsigned major)
        : UserTextIdentificationFrame(TagLib::String(text.name, TagLib::String::UTF8),
                                      TagLib::StringList(TagLib::String(text.value, TagLib::String::UTF8)),
                                      Encoding(text, major))
    {
        header()->setVersion(major);
    }

private:
    static TagLib::String::Type Encoding(const TagText& text, unsigned major)
    {
        const auto ascii = [](const std::string& s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (ascii(text.name) && ascii(text.value))
            return TagLib::String::Latin1;
        return major >= 4 ? TagLib::String::UTF8 : TagLib::String::UTF16;
    }
};

// An ID3v2 tag parsed from bytes in memory, header first.
class TagFromBytes : public TagLib::ID3v2::Tag {
public:
    explicit TagFromBytes(const ByteVector& whole)
    {
        header()->setData(whole.mid(0, kHeaderBytes));
        parse(whole.mid(kHeaderBytes));
    }
};

class ApeFromBytes : public TagLib::APE::Tag {
public:
    ApeFromBytes(const ByteVector& footerBytes, const ByteVector& items)
    {
        footer()->setData(footerBytes);
        parse(items);
    }
};

bool Matches(const std::string& upperName, const TagChange& change)
{
    for (const TagText& t : change.set) {
        if (Upper(t.name) == upperName)
            return true;
    }
    for (const std::string& d : change.drop) {
        if (!d.empty() && d.back() == '*' ? upperName.rfind(d.substr(0, d.size() - 1), 0) == 0 : upperName == d)
            return true;
    }
    return false;
}

}  // namespace

struct SourceTags::State {
    // The ID3v2 tag's frames: in the file at `fd` (offsets from 0) or, once
    // converted, in `converted` (offsets into it).
    struct Frame {
        std::uint64_t at = 0;
        std::uint32_t size = 0;  // header included
        std::string id;
        std::string textName;    // a TXXX frame's description, upper-cased
        std::string textValue;
    };
    int fd = -1;
    bool hasTag = false;
    unsigned major = 4;
    unsigned flags = 0;
    std::vector<unsigned char> converted;
    std::vector<Frame> frames;
    // The APEv2 tag, when small enough to read (else copied as it stands):
    // its footer and items, and its text items.
    ByteVector apeFooter, apeItems;
    std::vector<TagText> apeTexts;

    bool ReadBody(std::uint64_t at, void* out, std::size_t n) const
    {
        if (converted.empty())
            return platform::ReadFully(fd, out, n, at);
        if (at + n > converted.size())
            return false;
        std::memcpy(out, converted.data() + at, n);
        return true;
    }

    // Walks the frames of a v2.3/2.4 body at [from, end) as TagLib walks
    // them: up to padding or the first frame it would not read.
    void Walk(std::uint64_t from, std::uint64_t end)
    {
        std::uint64_t at = from;
        while (at + kHeaderBytes <= end) {
            unsigned char h[kHeaderBytes];
            if (!ReadBody(at, h, sizeof h) || h[0] == 0 || !ValidFrameId(h))
                break;
            std::uint32_t size = major == 3 ? platform::GetBigEndian32(h + 4) : tags::SyncSafeOrPlain32(h + 4);
            if (major == 4 && size > 127) {
                // Some writers put plain sizes in ID3v2.4 frames: take the
                // plain size when only it lands on the next frame, as TagLib does.
                const std::uint32_t plain = platform::GetBigEndian32(h + 4);
                if (!IdAt(at + kHeaderBytes + size, end) && IdAt(at + kHeaderBytes + plain, end))
                    size = plain;
            }
            if (size == 0 || at + kHeaderBytes + size > end)
                break;
            Frame f;
            f.at = at;
            f.size = static_cast<std::uint32_t>(kHeaderBytes + size);
            f.id.assign(reinterpret_cast<const char*>(h), 4);
            if (f.id == "TXXX" && f.size <= kLargestText)
                ReadText(f);
            frames.push_back(std::move(f));
            at += kHeaderBytes + size;
        }
    }

    bool IdAt(std::uint64_t at, std::uint64_t end) const
    {
        unsigned char id[4];
        return at + 4 <= end && ReadBody(at, id, 4) && ValidFrameId(id);
    }

    void ReadText(Frame& f)
    {
        ByteVector bytes(f.size);
        if (!ReadBody(f.at, bytes.data(), f.size))
            return;
        // The frame's own size field as TagLib must read it on its own.
        if (major == 4)
            bytes = bytes.mid(0, 4) + TagLib::ID3v2::SynchData::fromUInt(f.size - static_cast<unsigned>(kHeaderBytes)) + bytes.mid(8);
        TagLib::ID3v2::Header header;
        ByteVector tagHeader("ID3", 3);
        tagHeader.append(char(major));
        tagHeader.append(ByteVector(6u, '\0'));
        header.setData(tagHeader);
        std::unique_ptr<TagLib::ID3v2::Frame> frame(TagLib::ID3v2::FrameFactory::instance()->createFrame(bytes, &header));
        if (const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame.get())) {
            f.textName = Upper(text->description().to8Bit(true));
            const TagLib::StringList fields = text->fieldList();
            if (fields.size() >= 2)
                f.textValue = fields[1].to8Bit(true);
        }
    }
};

SourceTags::SourceTags(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SourceTags::~SourceTags() = default;

std::unique_ptr<SourceTags> SourceTags::Read(int fd, const SourceLayout& layout, const std::string& path,
                                             std::string& error)
{
    auto state = std::make_unique<State>();
    State& s = *state;
    s.fd = fd;
    unsigned char h[kHeaderBytes];
    const auto header = layout.tagEnd > 0 && platform::ReadFully(fd, h, sizeof h, 0)
                            ? tags::ParseId3v2Header(h, sizeof h)
                            : std::nullopt;
    if (header && header->major >= 2 && header->major <= 4) {
        s.hasTag = true;
        s.major = header->major;
        s.flags = header->flags;
        const std::uint64_t bodyEnd = kHeaderBytes + header->bodyBytes;
        const bool unsynchronised = (s.flags & 0x80) != 0;
        if (s.major == 2 || (s.major == 3 && unsynchronised)) {
            if (bodyEnd > kTagMemory) {
                error = path + ": its ID3v" + std::to_string(s.major) +
                        " tag is too large to rewrite (" + std::to_string(bodyEnd) + " bytes)";
                return nullptr;
            }
            // TagLib reads a chapter frame nested in another into itself
            // without end, so such a tag is refused before it sees it.
            if (const chapters::ChapterRead read = chapters::ReadChapters(fd); read.nested) {
                error = path + ": its tag cannot be rewritten: " + read.error;
                return nullptr;
            }
            ByteVector whole(static_cast<unsigned>(bodyEnd));
            if (!platform::ReadFully(fd, whole.data(), whole.size(), 0)) {
                error = "cannot read " + path;
                return nullptr;
            }
            const ByteVector rendered = TagFromBytes(whole).render(TagLib::ID3v2::v4);
            s.converted.assign(rendered.begin(), rendered.end());
            s.major = 4;
            s.flags = 0;
            s.Walk(kHeaderBytes, s.converted.size());
        } else {
            std::uint64_t from = kHeaderBytes;
            if (s.flags & 0x40) {
                // The extended header is left out of the output.
                unsigned char size[4];
                if (platform::ReadFully(fd, size, 4, kHeaderBytes))
                    from += s.major == 3 ? 4 + std::uint64_t(platform::GetBigEndian32(size)) : tags::SyncSafeOrPlain32(size);
            }
            s.Walk(from, std::min(bodyEnd, layout.tagEnd));
        }
    }
    if (layout.apeSize > 0 && layout.apeSize <= kTagMemory) {
        ByteVector footer(32u);
        const std::uint64_t footerAt = layout.apeStart + layout.apeSize - 32;
        TagLib::APE::Footer parsed;
        if (platform::ReadFully(fd, footer.data(), 32, footerAt)) {
            parsed.setData(footer);
            const std::uint64_t itemsAt = footerAt - (parsed.tagSize() - 32);
            ByteVector items(parsed.tagSize() - 32);
            if (itemsAt >= layout.apeStart && platform::ReadFully(fd, items.data(), items.size(), itemsAt)) {
                s.apeFooter = footer;
                s.apeItems = items;
                const ApeFromBytes ape(footer, items);
                for (const auto& [key, item] : ape.itemListMap()) {
                    if (item.type() == TagLib::APE::Item::Text)
                        s.apeTexts.push_back({Upper(key.to8Bit(true)), item.toString().to8Bit(true)});
                }
            }
        }
    }
    return std::unique_ptr<SourceTags>(new SourceTags(std::move(state)));
}

std::optional<std::string> SourceTags::Text(const std::string& upperName) const
{
    for (const State::Frame& f : m_state->frames) {
        if (f.id == "TXXX" && f.textName == upperName)
            return f.textValue;
    }
    for (const TagText& t : m_state->apeTexts) {
        if (t.name == upperName)
            return t.value;
    }
    return std::nullopt;
}

bool SourceTags::HasId3v2() const
{
    return m_state->hasTag;
}

bool SourceTags::HasRelativeVolume() const
{
    return std::any_of(m_state->frames.begin(), m_state->frames.end(), [](const State::Frame& f) { return f.id == "RVA2"; });
}

ReplayGainFigures SourceTags::ReplayGain() const
{
    // "-6.48 dB", "0.988127": a number first, whatever follows.
    auto number = [this](const char* name) -> std::optional<double> {
        const auto text = Text(name);
        if (!text)
            return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(text->c_str(), &end);
        if (end == text->c_str())
            return std::nullopt;
        return v;
    };
    ReplayGainFigures f;
    f.trackGain = number("REPLAYGAIN_TRACK_GAIN");
    f.trackPeak = number("REPLAYGAIN_TRACK_PEAK");
    f.albumGain = number("REPLAYGAIN_ALBUM_GAIN");
    f.albumPeak = number("REPLAYGAIN_ALBUM_PEAK");
    return f;
}

unsigned TagMajor(const SourceTags& tags)
{
    return tags.Get().hasTag ? tags.Get().major : 4;
}

std::size_t RoomNeeded(unsigned major, const TagChange& change)
{
    std::size_t bytes = 0;
    for (const TagText& t : change.set)
        bytes += TextFrame(t, major).render().size();
    return bytes;
}

std::optional<TagRoom> WriteLeadingTag(const SourceTags& tags, const TagChange& change, std::size_t roomBytes,
                                       bool audioOpensWithTag, int out, int& err)
{
    const SourceTags::State& s = tags.Get();
    TagRoom room;
    room.major = TagMajor(tags);
    std::vector<const SourceTags::State::Frame*> kept;
    std::uint64_t keptBytes = 0;
    for (const auto& f : s.frames) {
        const bool replaced = f.id == "TXXX" && !f.textName.empty() && Matches(f.textName, change);
        if (replaced || (change.dropRelativeVolume && f.id == "RVA2"))
            continue;
        kept.push_back(&f);
        keptBytes += f.size;
    }
    // A tag left with nothing in it goes, as after an undo on a song that had
    // none; but not when the audio opens with another ID3v2 tag (files tagged
    // twice), which would then be read as the leading tag, and its bytes lost
    // from the audio the file is checked by.
    if (kept.empty() && change.set.empty() && roomBytes == 0 && !audioOpensWithTag) {
        room.none = true;
        return room;
    }
    const std::uint64_t body = keptBytes + roomBytes;
    unsigned char header[kHeaderBytes] = {'I', 'D', '3', static_cast<unsigned char>(room.major), 0, 0};
    // A 2.4 tag's frames say for themselves whether they are unsynchronised.
    header[5] = static_cast<unsigned char>(room.major == 4 ? s.flags & 0x80 : 0);
    PutSyncSafe32(header + 6, static_cast<std::uint32_t>(body));
    if (!WriteOrSay(out, header, sizeof header, err))
        return std::nullopt;
    std::uint64_t written = kHeaderBytes;
    for (const auto* f : kept) {
        unsigned char h[kHeaderBytes];
        if (!s.ReadBody(f->at, h, sizeof h)) {
            err = errno ? errno : EIO;
            return std::nullopt;
        }
        // A 2.4 frame's size as TagLib must read it here, where another frame may follow it.
        if (room.major == 4)
            PutSyncSafe32(h + 4, f->size - static_cast<std::uint32_t>(kHeaderBytes));
        if (!WriteOrSay(out, h, sizeof h, err))
            return std::nullopt;
        const std::uint64_t bodyBytes = f->size - kHeaderBytes;
        if (s.converted.empty()) {
            if (!platform::CopyRange(s.fd, f->at + kHeaderBytes, out, bodyBytes, err))
                return std::nullopt;
        } else if (!WriteOrSay(out, s.converted.data() + f->at + kHeaderBytes, std::size_t(bodyBytes), err)) {
            return std::nullopt;
        }
        written += f->size;
    }
    room.offset = written;
    room.bytes = roomBytes;
    const std::vector<unsigned char> zeros(roomBytes, 0);
    if (!WriteOrSay(out, zeros.data(), zeros.size(), err))
        return std::nullopt;
    return room;
}

std::optional<std::vector<unsigned char>> RenderRoom(const TagRoom& room, const TagChange& change)
{
    std::vector<unsigned char> bytes;
    for (const TagText& t : change.set) {
        const ByteVector frame = TextFrame(t, room.major).render();
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    if (bytes.size() > room.bytes)
        return std::nullopt;
    bytes.resize(std::size_t(room.bytes), 0);
    return bytes;
}

bool WriteTrailingTags(int in, const SourceLayout& layout, const SourceTags& tags, const TagChange& change, int out,
                       int& err)
{
    const SourceTags::State& s = tags.Get();
    if (layout.apeSize > 0) {
        bool changes = false;
        for (const TagText& t : s.apeTexts)
            changes = changes || Matches(t.name, change);
        if (s.apeFooter.isEmpty() || !changes) {
            if (!platform::CopyRange(in, layout.apeStart, out, layout.apeSize, err))
                return false;
        } else {
            ApeFromBytes ape(s.apeFooter, s.apeItems);
            for (const TagText& t : s.apeTexts) {
                if (Matches(t.name, change))
                    ape.removeItem(TagLib::String(t.name, TagLib::String::UTF8));
            }
            if (!ape.itemListMap().isEmpty()) {
                const ByteVector rendered = ape.render();
                if (!WriteOrSay(out, rendered.data(), rendered.size(), err))
                    return false;
            }
        }
    }
    if (layout.id3v1)
        return platform::CopyRange(in, layout.fileSize - 128, out, 128, err);
    return true;
}

}  // namespace gain
