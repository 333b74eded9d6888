#include "chapters/ChapterFrames.h"

#include <taglib/chapterframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/unknownframe.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "chapters/FrameBytes.h"
#include "platform/FileIo.h"
#include "platform/Format.h"
#include "tags/CarriedTags.h"
#include "tags/Id3v2Header.h"

namespace chapters {

namespace {

using TagLib::ByteVector;
namespace ID3v2 = TagLib::ID3v2;

constexpr unsigned kFrameHeaderBytes = 10;  // an ID3v2.3/2.4 frame's header, and the tag's

bool IsChapterFrame(const ByteVector& id)
{
    return id == "CHAP" || id == "CTOC";
}

std::string Text(const ByteVector& bytes)
{
    return std::string(bytes.data(), bytes.size());
}

// An element ID as a message shows it: quoted, control characters as '?'.
std::string Shown(std::string id)
{
    for (char& c : id) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return "\"" + id + "\"";
}

// What stands in a CHAP or CTOC frame before its embedded frames, as TagLib
// reads the fields: `at` is where the embedded frames begin.
struct Head {
    bool cutShort = false;
    unsigned at = 0;
};

// The end of the Latin-1 string at `from` (after its zero byte), or `from`
// when it has none, as TagLib's string field reader leaves its position.
unsigned AfterString(const ByteVector& fields, unsigned from)
{
    const int zero = fields.find(ByteVector(1, '\0'), from);
    return zero < 0 || unsigned(zero) < from ? from : unsigned(zero) + 1;
}

Head HeadOf(const ByteVector& fields, bool table)
{
    Head head;
    if (!table) {
        // An element ID, then start and end time and offset (4 × 32 bits).
        head.cutShort = fields.size() < 18;
        head.at = AfterString(fields, 0) + 16;
        return head;
    }
    // An element ID, the flags, the entry count, the entries' IDs. TagLib
    // reads the flags and the count without looking for the end of the data.
    head.at = AfterString(fields, 0);
    head.cutShort = fields.size() < 6 || head.at + 2 > fields.size();
    if (head.cutShort)
        return head;
    const unsigned count = static_cast<unsigned char>(fields.at(head.at + 1));
    head.at += 2;
    for (unsigned i = 0; i < count; ++i)
        head.at = AfterString(fields, head.at);
    return head;
}

enum class Shape { Sound, CutShort, Nested };

// Whether TagLib can read the CHAP or CTOC frame `frame`: its fields long
// enough, and none of the frames embedded in it a CHAP or CTOC, found by
// walking them as TagLib does. TagLib reads its fields first as an unknown
// frame's, which undoes unsynchronisation, a data length and compression
// just as for the real one.
Shape ShapeOf(const ByteVector& frame, const ID3v2::Header& tagHeader)
{
    const bool table = frame.startsWith("CTOC");
    ByteVector renamed = frame;
    renamed[0] = 'X';
    const std::unique_ptr<ID3v2::Frame> unknown(ID3v2::FrameFactory::instance()->createFrame(renamed, &tagHeader));
    const auto* fields = dynamic_cast<const ID3v2::UnknownFrame*>(unknown.get());
    if (!fields)
        return Shape::CutShort;
    const ByteVector data = fields->data();
    const Head head = HeadOf(data, table);
    if (head.cutShort)
        return Shape::CutShort;
    for (unsigned at = head.at; at < data.size() && data.size() - at > kFrameHeaderBytes;) {
        const ByteVector embedded = data.mid(at);
        if (IsChapterFrame(embedded.mid(0, 4)))
            return Shape::Nested;
        const std::unique_ptr<ID3v2::Frame> inner(ID3v2::FrameFactory::instance()->createFrame(embedded, &tagHeader));
        if (!inner || inner->size() == 0)
            break;
        at += inner->size() + kFrameHeaderBytes;
    }
    return Shape::Sound;
}

struct Table {
    std::string id;
    bool topLevel = false;
    bool ordered = false;
    std::vector<std::string> children;
};

Chapter ChapterOf(ID3v2::ChapterFrame& frame)
{
    Chapter chapter;
    chapter.id = Text(frame.elementID());
    chapter.startMs = frame.startTime();
    chapter.endMs = frame.endTime();
    std::vector<ID3v2::Frame*> others;
    // A plain copy: a copy of TagLib's list would share its ownership of the frames.
    const ID3v2::FrameList& list = frame.embeddedFrameList();
    const std::vector<ID3v2::Frame*> embedded(list.begin(), list.end());
    for (ID3v2::Frame* inner : embedded) {
        if (inner->frameID() == "TIT2" && chapter.title.empty()) {
            chapter.title = inner->toString().to8Bit(true);
            continue;
        }
        frame.removeEmbeddedFrame(inner, false);
        others.push_back(inner);
    }
    for (const ByteVector& rendered : SplitFrames(RenderFrames(others, 4), 4))
        chapter.otherFrames.emplace_back(rendered.begin(), rendered.end());
    return chapter;
}

ChapterRead Refused(const std::string& why)
{
    ChapterRead read;
    read.ok = false;
    read.error = why;
    return read;
}

// Lays the chapters out in the order of the top-level ordered table,
// expanding the tables it lists where they stand.
class TableOrder {
public:
    TableOrder(const std::vector<Chapter>& chapters, const std::map<std::string, Table>& tables, ChapterRead& read)
        : m_tables(tables), m_read(read)
    {
        for (std::size_t i = 0; i < chapters.size(); ++i)
            m_chapterAt[chapters[i].id] = i;
    }

    // The chapters' indexes in playing order; false on a loop (m_read.error says so).
    bool Expand(const Table& table, std::vector<std::size_t>& order)
    {
        m_open.insert(table.id);
        for (const std::string& child : table.children) {
            if (const auto chapter = m_chapterAt.find(child); chapter != m_chapterAt.end()) {
                if (m_placed.insert(child).second)
                    order.push_back(chapter->second);
                else
                    m_read.repairs.push_back("the table of contents " + Shown(table.id) + " lists the chapter " +
                                             Shown(child) + " again; it is kept where it was listed first");
            } else if (const auto inner = m_tables.find(child); inner != m_tables.end()) {
                if (m_open.count(child)) {
                    m_read = Refused("the tables of contents " + Shown(table.id) + " and " + Shown(child) +
                                     " list each other in a loop");
                    return false;
                }
                if (m_placed.insert(child).second && !Expand(inner->second, order))
                    return false;
            } else {
                m_read.repairs.push_back("the table of contents " + Shown(table.id) + " lists " + Shown(child) +
                                         ", which no chapter has; left out");
            }
        }
        m_open.erase(table.id);
        return true;
    }

private:
    const std::map<std::string, Table>& m_tables;
    ChapterRead& m_read;
    std::map<std::string, std::size_t> m_chapterAt;
    std::set<std::string> m_open;    // the tables being expanded, outermost first
    std::set<std::string> m_placed;  // chapters and tables already laid out
};

ChapterRead Ordered(std::vector<Chapter> chapters, const std::map<std::string, Table>& tables)
{
    ChapterRead read;
    const Table* top = nullptr;
    for (const auto& [id, table] : tables) {
        if (!table.topLevel)
            continue;
        if (top)
            return Refused("the tag has two top-level tables of contents, " + Shown(top->id) + " and " + Shown(id));
        top = &table;
    }
    if (!top || !top->ordered) {
        std::stable_sort(chapters.begin(), chapters.end(),
                         [](const Chapter& a, const Chapter& b) { return a.startMs < b.startMs; });
        read.chapters = std::move(chapters);
        return read;
    }
    std::vector<std::size_t> order;
    TableOrder layout(chapters, tables, read);
    if (!layout.Expand(*top, order))
        return read;
    std::vector<bool> placed(chapters.size(), false);
    for (const std::size_t i : order) {
        placed[i] = true;
        read.chapters.push_back(chapters[i]);
    }
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        if (!placed[i])
            read.repairs.push_back("the chapter " + Shown(chapters[i].id) +
                                   " is in no table of contents the top-level one reaches; left out");
    }
    return read;
}

}  // namespace

ChapterRead ChaptersOfTag(const std::vector<unsigned char>& bytes)
{
    const std::optional<tags::Id3v2Header> tagHeader = tags::ParseId3v2Header(bytes.data(), bytes.size());
    if (!tagHeader || (tagHeader->major != 3 && tagHeader->major != 4))
        return {};
    const ByteVector tag(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    ID3v2::Header parsedHeader;
    parsedHeader.setData(tag.mid(0, kFrameHeaderBytes));
    const ID3v2::Header& header = parsedHeader;

    std::vector<Chapter> chapters;
    std::map<std::string, Table> tables;
    std::set<std::string> ids;
    for (const ByteVector& frame : SplitFrames(tag.mid(kFrameHeaderBytes, tagHeader->bodyBytes), tagHeader->major)) {
        const bool table = frame.startsWith("CTOC");
        if (!table && !frame.startsWith("CHAP"))
            continue;
        const char* what = table ? "a table of contents frame" : "a chapter frame";
        switch (ShapeOf(frame, header)) {
        case Shape::CutShort:
            return Refused(std::string(what) + " is too short for its fields");
        case Shape::Nested: {
            ChapterRead read = Refused(std::string(what) + " holds another chapter frame inside it");
            read.nested = true;
            return read;
        }
        case Shape::Sound:
            break;
        }
        const std::unique_ptr<ID3v2::Frame> parsed(ID3v2::FrameFactory::instance()->createFrame(frame, &header));
        std::string id;
        if (auto* chapter = dynamic_cast<ID3v2::ChapterFrame*>(parsed.get())) {
            chapters.push_back(ChapterOf(*chapter));
            id = chapters.back().id;
            if (chapters.back().endMs < chapters.back().startMs)
                return Refused("the chapter " + Shown(id) + " ends (" + platform::ClockText(chapters.back().endMs, 1000) +
                               ") before it starts (" + platform::ClockText(chapters.back().startMs, 1000) + ")");
        } else if (const auto* toc = dynamic_cast<const ID3v2::TableOfContentsFrame*>(parsed.get())) {
            Table entry{Text(toc->elementID()), toc->isTopLevel(), toc->isOrdered(), {}};
            for (const ByteVector& child : toc->childElements())
                entry.children.push_back(Text(child));
            id = entry.id;
            tables.emplace(id, std::move(entry));
        } else {
            return Refused(std::string(what) + " cannot be read");
        }
        if (id.empty())
            return Refused(std::string(what) + " has no element ID");
        if (!ids.insert(id).second)
            return Refused("two chapter frames have the element ID " + Shown(id));
    }
    return Ordered(std::move(chapters), tables);
}

ChapterRead ReadChapters(int fd)
{
    const tags::LeadingFrames frames = tags::ReadLeadingFrames(fd, [](std::string_view id) { return id == "CHAP" || id == "CTOC"; });
    ChapterRead read = ChaptersOfTag(frames.tag);
    if (read.ok)
        read.repairs.insert(read.repairs.begin(), frames.warnings.begin(), frames.warnings.end());
    return read;
}

ChapterRead ReadChapters(const std::string& path)
{
    int error = 0;
    const platform::FileDescriptor file = platform::OpenRegularFile(path, error);
    return file.IsOpen() ? ReadChapters(file.Get()) : ChapterRead{};
}

}  // namespace chapters
