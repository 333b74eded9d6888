// Chapters in a tag, without audio: CHAP/CTOC frames read from bytes the
// test writes (well-formed and malformed), written and read back, clipped
// to a cut.

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/urllinkframe.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tags/CarriedTags.h"
#include "chapters/CarriedChapters.h"
#include "chapters/ChapterClip.h"
#include "chapters/ChapterFrames.h"
#include "chapters/ChapterTag.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A Latin-1 string with its terminating zero byte, as element IDs and table entries take.
Bytes Latin1(const std::string& s)
{
    Bytes b = Text(s);
    b.push_back(0);
    return b;
}

// Four bytes, most significant first.
Bytes BigEndian(std::uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Seven bits per byte with the high bit clear, as ID3v2 sizes take: 200 gives 0, 0, 1, 0x48.
// Values of 2^28 or more lose their top bits.
Bytes SyncSafe(std::uint32_t v)
{
    return {static_cast<unsigned char>(v >> 21 & 0x7F), static_cast<unsigned char>(v >> 14 & 0x7F),
            static_cast<unsigned char>(v >> 7 & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

// A frame as the format lays it out: ID, size (plain in ID3v2.3,
// sync-safe in 2.4), two flag bytes, body.
Bytes Frame(unsigned major, const std::string& id, const Bytes& body, unsigned char formatFlags = 0)
{
    // `formatFlags` goes in the second flag byte; the status byte is always 0.
    Bytes frame = Text(id);
    Append(frame, major == 3 ? BigEndian(static_cast<std::uint32_t>(body.size()))
                             : SyncSafe(static_cast<std::uint32_t>(body.size())));
    frame.push_back(0);
    frame.push_back(formatFlags);
    Append(frame, body);
    return frame;
}

Bytes Title(unsigned major, const std::string& latin1)
{
    // Encoding byte 0 marks Latin-1; the text has no terminator.
    Bytes body = {0};  // Latin-1
    Append(body, Text(latin1));
    return Frame(major, "TIT2", body);
}

Bytes Chap(unsigned major, const std::string& id, std::uint32_t start, std::uint32_t end, const Bytes& embedded = {})
{
    // Body: element ID, start and end in ms, both byte offsets 0xFFFFFFFF, then any embedded
    // frames, already built for `major`.
    Bytes body = Latin1(id);
    Append(body, BigEndian(start));
    Append(body, BigEndian(end));
    Append(body, BigEndian(0xFFFFFFFF));
    Append(body, BigEndian(0xFFFFFFFF));
    Append(body, embedded);
    return Frame(major, "CHAP", body);
}

// A chapter titled by its element ID, as most cases below want.
Bytes Titled(unsigned major, const std::string& id, std::uint32_t start, std::uint32_t end)
{
    return Chap(major, id, start, end, Title(major, "Title " + id));
}

// CTOC flag bits: 0x02 marks a top-level table, 0x01 an ordered one.
constexpr unsigned char kTopLevel = 0x02;
constexpr unsigned char kOrdered = 0x01;

Bytes Ctoc(unsigned major, const std::string& id, unsigned char flags, const std::vector<std::string>& children)
{
    // Element ID, flags, the entry count in one byte, then each child as a terminated string; no
    // embedded frames.
    Bytes body = Latin1(id);
    body.push_back(flags);
    body.push_back(static_cast<unsigned char>(children.size()));
    for (const std::string& child : children)
        Append(body, Latin1(child));
    return Frame(major, "CTOC", body);
}

Bytes Tag(unsigned major, const std::vector<Bytes>& frames, unsigned char flags = 0)
{
    Bytes body;
    for (const Bytes& frame : frames)
        Append(body, frame);
    body.resize(body.size() + 64);  // padding
    // A 10-byte header of "ID3", major version, revision 0 and flags, then the sync-safe body
    // size, which counts the 64 zero bytes of padding.
    Bytes tag = {'I', 'D', '3', static_cast<unsigned char>(major), 0, flags};
    Append(tag, SyncSafe(static_cast<std::uint32_t>(body.size())));
    Append(tag, body);
    return tag;
}

// The chapters of a file holding `tag` and a few bytes of would-be audio,
// read as a file's are.
chapters::ChapterRead ReadTag(const Bytes& tag)
{
    // The tag is followed by 400 bytes of 0x55 so the file goes on past it; the folder is removed
    // after ReadChapters has returned its result.
    TempDir dir;
    Bytes file = tag;
    Append(file, Bytes(400, 0x55));
    WriteBytes(dir / "song.mp3", file);
    return chapters::ReadChapters(dir / "song.mp3");
}

// Element IDs joined by commas, "" for none, in the form ReadCase::order uses.
std::string Ids(const std::vector<chapters::Chapter>& list)
{
    std::string ids;
    for (const auto& c : list)
        ids += (ids.empty() ? "" : ",") + c.id;
    return ids;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

struct ReadCase {
    const char* name;
    // Builds the frames for a given major version, so each case runs as ID3v2.3 and as 2.4.
    std::function<std::vector<Bytes>(unsigned major)> frames;
    const char* order;  // the element IDs in playing order; nullptr: refused
    const char* says;   // a part of the refusal, or of the repairs ("" for none)
};

const ReadCase kReadCases[] = {
    {"no chapters", [](unsigned m) { return std::vector<Bytes>{Title(m, "Song")}; }, "", ""},
    {"without a table, by start time, ties in tag order",
     [](unsigned m) {
         // Without a table chapters sort by start, ties kept in tag order: b2 and b1 both start at
         // 10000 and b2 comes first in the tag. Below, an ordered top-level table sets the order
         // even against the times, an unordered one does not, and a nested table is expanded in
         // place.
         return std::vector<Bytes>{Titled(m, "c", 20000, 30000), Titled(m, "a", 0, 10000),
                                   Titled(m, "b2", 10000, 20000), Titled(m, "b1", 10000, 15000)};
     },
     "a,b2,b1,c", ""},
    {"the ordered top-level table's order, not the tag's",
     [](unsigned m) {
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel | kOrdered, {"a", "b", "c"}), Titled(m, "c", 20000, 30000),
                                   Titled(m, "b", 10000, 20000), Titled(m, "a", 0, 10000)};
     },
     "a,b,c", ""},
    {"the ordered table's order even against the times",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 10000), Titled(m, "b", 10000, 20000),
                                   Ctoc(m, "toc", kTopLevel | kOrdered, {"b", "a"})};
     },
     "b,a", ""},
    {"an unordered table leaves the order to the times",
     [](unsigned m) {
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel, {"b", "a"}), Titled(m, "a", 0, 10000),
                                   Titled(m, "b", 10000, 20000)};
     },
     "a,b", ""},
    {"a table inside the top-level one is expanded where it stands",
     [](unsigned m) {
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel | kOrdered, {"a", "part2", "d"}),
                                   Ctoc(m, "part2", kOrdered, {"b", "c"}), Titled(m, "a", 0, 1000),
                                   Titled(m, "b", 1000, 2000), Titled(m, "c", 2000, 3000), Titled(m, "d", 3000, 4000)};
     },
     "a,b,c,d", ""},
    {"overlapping chapters stay as they are",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 15000), Titled(m, "b", 10000, 20000)};
     },
     "a,b", ""},
    {"an entry without a chapter is left out",
     [](unsigned m) {
         // Entries naming no chapter, entries listed again and chapters an ordered table misses
         // are dropped with a repair note; ID clashes, loops, nesting, short frames and reversed
         // times are refused.
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel | kOrdered, {"a", "ghost", "b"}), Titled(m, "a", 0, 1000),
                                   Titled(m, "b", 1000, 2000)};
     },
     "a,b", "\"ghost\", which no chapter has"},
    {"a chapter listed twice is kept where it came first",
     [](unsigned m) {
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel | kOrdered, {"a", "b", "a"}), Titled(m, "a", 0, 1000),
                                   Titled(m, "b", 1000, 2000)};
     },
     "a,b", "lists the chapter \"a\" again"},
    {"a chapter the ordered table does not reach is left out",
     [](unsigned m) {
         return std::vector<Bytes>{Ctoc(m, "toc", kTopLevel | kOrdered, {"a"}), Titled(m, "a", 0, 1000),
                                   Titled(m, "stray", 1000, 2000)};
     },
     "a", "\"stray\" is in no table"},
    {"a chapter without an element ID",
     [](unsigned m) { return std::vector<Bytes>{Titled(m, "a", 0, 1000), Titled(m, "", 1000, 2000)}; }, nullptr,
     "no element ID"},
    {"two chapters with one element ID",
     [](unsigned m) { return std::vector<Bytes>{Titled(m, "a", 0, 1000), Titled(m, "a", 1000, 2000)}; }, nullptr,
     "element ID \"a\""},
    {"a table with a chapter's element ID",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 1000), Ctoc(m, "a", kTopLevel | kOrdered, {"a"})};
     },
     nullptr, "element ID \"a\""},
    {"two top-level tables",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 1000), Ctoc(m, "t1", kTopLevel | kOrdered, {"a"}),
                                   Ctoc(m, "t2", kTopLevel, {"a"})};
     },
     nullptr, "two top-level tables"},
    {"tables listing each other",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 1000), Ctoc(m, "toc", kTopLevel | kOrdered, {"s1"}),
                                   Ctoc(m, "s1", kOrdered, {"a", "s2"}), Ctoc(m, "s2", kOrdered, {"s1"})};
     },
     nullptr, "loop"},
    {"a table listing itself",
     [](unsigned m) {
         return std::vector<Bytes>{Titled(m, "a", 0, 1000), Ctoc(m, "toc", kTopLevel | kOrdered, {"a", "toc"})};
     },
     nullptr, "loop"},
    {"a chapter inside a chapter",
     [](unsigned m) {
         return std::vector<Bytes>{Chap(m, "a", 0, 1000, Titled(m, "inner", 0, 500))};
     },
     nullptr, "inside it"},
    {"a chapter inside a table, after its title",
     [](unsigned m) {
         // Built by hand because Ctoc takes no embedded frames: a CTOC holding its title and then
         // a CHAP.
         Bytes body = Latin1("toc");
         Append(body, {kTopLevel | kOrdered, 1});
         Append(body, Latin1("a"));
         Append(body, Title(m, "Contents"));
         Append(body, Titled(m, "inner", 0, 500));
         return std::vector<Bytes>{Titled(m, "a", 0, 1000), Frame(m, "CTOC", body)};
     },
     nullptr, "inside it"},
    {"a chapter frame too short for its times",
     [](unsigned m) { return std::vector<Bytes>{Frame(m, "CHAP", Latin1("a"))}; }, nullptr, "too short"},
    {"a table that ends before its entry count",
     [](unsigned m) { return std::vector<Bytes>{Frame(m, "CTOC", Latin1("tocid"))}; }, nullptr, "too short"},
    {"a chapter that ends before it starts",
     [](unsigned m) { return std::vector<Bytes>{Titled(m, "a", 5000, 4000)}; }, nullptr, "ends (0:04.000) before"},
};

// Parameterised on the ID3v2 major version, 3 or 4.
class ChapterReadTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ChapterReadTest, EachCaseIsReadRepairedOrRefused)
{
    const unsigned major = GetParam();
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        const chapters::ChapterRead read = ReadTag(Tag(major, c.frames(major)));
        if (!c.order) {
            EXPECT_FALSE(read.ok);
            EXPECT_TRUE(read.chapters.empty());
            EXPECT_NE(read.error.find(c.says), std::string::npos) << read.error;
            // A refusal is a single line.
            EXPECT_EQ(read.error.find('\n'), std::string::npos);
            continue;
        }
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(Ids(read.chapters), c.order);
        // An empty `says` means no repair may be reported.
        if (*c.says == '\0')
            EXPECT_TRUE(read.repairs.empty()) << Joined(read.repairs);
        else
            EXPECT_NE(Joined(read.repairs).find(c.says), std::string::npos) << Joined(read.repairs);
        // Every chapter read keeps its own title, so reordering never swapped titles.
        for (const auto& chapter : read.chapters)
            EXPECT_EQ(chapter.title, "Title " + chapter.id);
    }
}

INSTANTIATE_TEST_SUITE_P(Id3v2, ChapterReadTest, ::testing::Values(3u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& version) { return "v2_" + std::to_string(version.param); });

TEST(ChapterRead, TimesAndTitleComeFromTheFrame)
{
    // Encoding byte 1 selects UTF-16 with a byte-order mark; the title must come back in UTF-8.
    const Bytes utf16Title = {1, 0xFF, 0xFE, 0x2C, 0x7B, 0x00, 0x4E, 0xE0, 0x7A};  // UTF-16, BOM, "第一章"
    // Times 1234 and 567890 need more than two bytes each, so the four-byte fields must be read
    // whole.
    const auto read = ReadTag(Tag(3, {Chap(3, "intro", 1234, 567890, Frame(3, "TIT2", utf16Title))}));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.chapters.size(), 1u);
    EXPECT_EQ(read.chapters[0].startMs, 1234u);
    EXPECT_EQ(read.chapters[0].endMs, 567890u);
    EXPECT_EQ(read.chapters[0].title, "第一章");
}

// TagLib reads a chapter inside a chapter inside ... until its stack runs
// out; a tag a few hundred kilobytes long is enough. The reader refuses it
// before TagLib sees it, stored plainly or compressed.
Bytes Nest(unsigned depth)
{
    // Outside in: each level's frame holds every level below it.
    const Bytes fields = Chap(4, "a", 0, 1);  // 10 header bytes, then the fields
    // Chap(4, "a", 0, 1) is 28 bytes: a 10-byte header and an 18-byte body ("a", its zero, four
    // four-byte fields). Level k spans k × 28 bytes, so its size field is k × 28 − 10: 18
    // innermost, 46 around it. The loop writes outermost first, each header followed by its own 18
    // field bytes, so a level's embedded frames are all the levels below it.
    Bytes nest;
    for (std::uint32_t level = depth + 1; level > 0; --level) {
        Bytes header = Text("CHAP");
        Append(header, SyncSafe(level * static_cast<std::uint32_t>(fields.size()) - 10));
        Append(header, {0, 0});
        Append(nest, header);
        nest.insert(nest.end(), fields.begin() + 10, fields.end());
    }
    return nest;
}

TEST(ChapterRead, ADeepNestIsRefusedNotFollowed)
{
    const Bytes nest = Nest(40000);
    // 40,001 levels of 28 bytes make 1,120,028 bytes.
    ASSERT_GT(nest.size(), 1000000u);
    const auto plain = ReadTag(Tag(4, {nest}));
    EXPECT_FALSE(plain.ok);
    EXPECT_NE(plain.error.find("inside it"), std::string::npos) << plain.error;

    // ID3v2.4 compression: a data length indicator, then the zlib stream.
    const Bytes body(nest.begin() + 10, nest.end());
    // compressBound gives room for the worst case; compress sets packedSize to the real length,
    // which resize keeps.
    uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size())), Z_OK);
    packed.resize(packedSize);
    // The data length indicator is the uncompressed body's size, sync-safe.
    Bytes compressedBody = SyncSafe(static_cast<std::uint32_t>(body.size()));
    Append(compressedBody, packed);
    // Format flags 0x08 and 0x01 are ID3v2.4's compression and data length indicator bits; the
    // nest must be refused after inflating too.
    const auto compressed = ReadTag(Tag(4, {Frame(4, "CHAP", compressedBody, 0x08 | 0x01)}));
    EXPECT_FALSE(compressed.ok);
    EXPECT_NE(compressed.error.find("inside it"), std::string::npos) << compressed.error;
}

// --- Writing ---------------------------------------------------------------

std::vector<chapters::Chapter> ThreeChapters()
{
    // ch0 to ch2, each 61,000 ms long from 0 to 183,000; the second title holds a slash, a colon
    // and a question mark, the third is empty.
    std::vector<chapters::Chapter> list(3);
    const char* titles[] = {"Intro", "第二章 / part: two?", ""};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].id = "ch" + std::to_string(i);
        list[i].startMs = static_cast<std::uint32_t>(i * 61000);
        list[i].endMs = static_cast<std::uint32_t>((i + 1) * 61000);
        list[i].title = titles[i];
    }
    return list;
}

void ExpectSame(const std::vector<chapters::Chapter>& got, const std::vector<chapters::Chapter>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].startMs, want[i].startMs);
        EXPECT_EQ(got[i].endMs, want[i].endMs);
        EXPECT_EQ(got[i].title, want[i].title);
        // Other frames are compared by count only.
        EXPECT_EQ(got[i].otherFrames.size(), want[i].otherFrames.size());
    }
}

// The CTOC frames of a tag and its CHAP frames' byte offsets, as TagLib reads them.
struct Written {
    int tables = 0;
    bool topLevelOrdered = false;
    std::vector<std::string> listed;
    // Stays true only while every CHAP frame has both offsets 0xFFFFFFFF, and so also when there
    // is none.
    bool offsetsNotGiven = true;
};
// Writes the tag with 400 bytes after it for TagLib to read; with no tag it returns the empty
// Written, and topLevelOrdered comes from the last CTOC frame.
Written Inspect(const Bytes& tag)
{
    TempDir dir;
    Bytes file = tag;
    Append(file, Bytes(400, 0x55));
    WriteBytes(dir / "t.mp3", file);
    TagLib::MPEG::File mpeg((dir / "t.mp3").c_str(), false);
    Written w;
    TagLib::ID3v2::Tag* id3 = mpeg.ID3v2Tag(false);
    if (!id3)
        return w;
    for (auto* frame : id3->frameList("CTOC")) {
        const auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame);
        ++w.tables;
        w.topLevelOrdered = toc->isTopLevel() && toc->isOrdered();
        for (const auto& child : toc->childElements())
            w.listed.emplace_back(child.data(), child.size());
    }
    for (auto* frame : id3->frameList("CHAP")) {
        const auto* chap = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame);
        w.offsetsNotGiven = w.offsetsNotGiven && chap->startOffset() == 0xFFFFFFFF && chap->endOffset() == 0xFFFFFFFF;
    }
    return w;
}

// A source's tag with frames TagLib would not render back the same (an
// ID3v2.3 RVAD, which it drops when it renders a tag) and a picture.
Bytes SourceTag(unsigned major, unsigned char flags = 0)
{
    // APIC body: encoding 0, MIME type with its zero, a picture type byte, an empty description as
    // one zero byte, then 300 bytes of data.
    Bytes picture = {0};
    Append(picture, Latin1("image/png"));
    picture.push_back(3);
    picture.push_back(0);
    Append(picture, Bytes(300, 0x89));
    // The second frame is RVAD in 2.3 and RVA2 in 2.4 with the same six body bytes; `flags` goes
    // to the tag header, where 0x80 marks the whole tag unsynchronised.
    return Tag(major,
               {Title(major, "Whole book"), Frame(major, major == 3 ? "RVAD" : "RVA2", {0x03, 0x10, 1, 2, 3, 4}),
                Frame(major, "APIC", picture)},
               flags);
}

// An ID3v2.2 tag (three-letter frame IDs, three-byte sizes) with a title
// and a picture, as older taggers wrote them.
Bytes Id3v22Tag()
{
    Bytes title = {0};
    Append(title, Text("Whole book"));
    Bytes picture = {0};
    Append(picture, Text("PNG"));
    picture.push_back(3);
    picture.push_back(0);
    Append(picture, Bytes(300, 0x89));
    Bytes body;
    // ID3v2.2 frames: a three-letter ID and a three-byte big-endian size, no flag bytes.
    for (const auto& [id, data] : {std::pair<std::string, Bytes>{"TT2", title}, {"PIC", picture}}) {
        Append(body, Text(id));
        body.push_back(static_cast<unsigned char>(data.size() >> 16));
        body.push_back(static_cast<unsigned char>(data.size() >> 8));
        body.push_back(static_cast<unsigned char>(data.size()));
        Append(body, data);
    }
    // Header for major version 2; the tag has no padding.
    Bytes tag = {'I', 'D', '3', 2, 0, 0};
    Append(tag, SyncSafe(static_cast<std::uint32_t>(body.size())));
    Append(tag, body);
    return tag;
}

// The tag ReadLeadingFrames keeps of a file holding `tag`: no padding.
Bytes Kept(const Bytes& tag)
{
    TempDir dir;
    Bytes file = tag;
    Append(file, Bytes(400, 0x55));
    WriteBytes(dir / "s.mp3", file);
    const int fd = ::open((dir / "s.mp3").c_str(), O_RDONLY);
    // The filter keeps every frame but CHAP and CTOC, so the result is the source tag without its
    // chapters.
    const tags::LeadingFrames kept = tags::ReadLeadingFrames(fd, [](std::string_view id) { return id != "CHAP" && id != "CTOC"; });
    ::close(fd);
    return kept.tag;
}

// One source tag for AddChapters and what the resulting tag must be.
struct AddCase {
    const char* name;
    Bytes source;         // the source file's whole tag, or nothing
    unsigned major;       // of the result
    bool framesVerbatim;  // the source's frames stand in it byte for byte
};

TEST(ChapterWrite, AddedChaptersReadBackAndTheOtherFramesStay)
{
    // Without a tag, or from ID3v2.2, which has no chapter frames, the result is ID3v2.3; 2.3 and
    // 2.4 keep their version; a 2.4 tag unsynchronised as a whole stays 2.4 but its frames are not
    // copied byte for byte.
    const AddCase cases[] = {
        {"no tag", {}, 3, false},
        {"ID3v2.3", SourceTag(3), 3, true},
        {"ID3v2.4", SourceTag(4), 4, true},
        {"ID3v2.4 unsynchronised as a whole", SourceTag(4, 0x80), 4, false},
        {"ID3v2.2, which has no chapters", Id3v22Tag(), 3, false},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept strips padding and chapter frames from the source before AddChapters sees it.
        const Bytes kept = c.source.empty() ? Bytes{} : Kept(c.source);
        const Bytes tag = chapters::AddChapters(kept, ThreeChapters());
        ASSERT_GE(tag.size(), 10u);
        // Header byte 3 is the major version.
        EXPECT_EQ(tag[3], c.major);
        const auto read = ReadTag(tag);
        ASSERT_TRUE(read.ok) << read.error;
        ExpectSame(read.chapters, ThreeChapters());
        const Written w = Inspect(tag);
        EXPECT_EQ(w.tables, 1);
        EXPECT_TRUE(w.topLevelOrdered);
        EXPECT_EQ(w.listed, (std::vector<std::string>{"ch0", "ch1", "ch2"}));
        EXPECT_TRUE(w.offsetsNotGiven);
        if (c.framesVerbatim) {
            // The kept frames, past their 10-byte header, must open the new tag's body byte for
            // byte.
            EXPECT_TRUE(std::equal(kept.begin() + 10, kept.end(), tag.begin() + 10)) << "the frames were rewritten";
        }
        if (!c.source.empty()) {
            TempDir dir;
            Bytes file = tag;
            Append(file, Bytes(400, 0x55));
            WriteBytes(dir / "t.mp3", file);
            TagLib::MPEG::File mpeg((dir / "t.mp3").c_str(), false);
            // TagLib must still find the source's title and its single picture.
            EXPECT_EQ(mpeg.ID3v2Tag()->title(), "Whole book");
            EXPECT_EQ(mpeg.ID3v2Tag()->frameList("APIC").size(), 1u);
        }
    }
    // No source tag and no chapters: no tag bytes at all.
    EXPECT_TRUE(chapters::AddChapters({}, {}).empty());
}

TEST(ChapterWrite, NewChaptersReplaceOldOnesAndCarryTheirFrames)
{
    auto list = ThreeChapters();
    // A chapter's link and picture go where the chapter goes.
    TagLib::ID3v2::UserUrlLinkFrame link;
    // A rendered user link frame is attached to ch1 as one of its other frames.
    link.setDescription("notes");
    link.setUrl("https://example.org/ch1");
    const TagLib::ByteVector rendered = link.render();
    list[1].otherFrames.emplace_back(rendered.begin(), rendered.end());
    // `first` already has chapters; writing `list` over it must leave one table, not two.
    const Bytes first = chapters::WithChapters(SourceTag(4), ThreeChapters());
    const Bytes second = chapters::WithChapters(first, list);
    const auto read = ReadTag(second);
    ASSERT_TRUE(read.ok) << read.error;
    ExpectSame(read.chapters, list);
    EXPECT_EQ(Inspect(second).tables, 1);
    // Written again, the link is still the same frame.
    const auto again = ReadTag(chapters::WithChapters({}, read.chapters));
    ASSERT_TRUE(again.ok);
    ASSERT_EQ(again.chapters[1].otherFrames.size(), 1u);
    EXPECT_EQ(again.chapters[1].otherFrames[0], list[1].otherFrames[0]);
    // No chapters: the old ones go, the rest stays.
    const auto none = ReadTag(chapters::WithChapters(second, {}));
    EXPECT_TRUE(none.ok && none.chapters.empty());
}

TEST(ChapterWrite, TheTableNeverTakesAChaptersId)
{
    auto list = ThreeChapters();
    // The first two chapters take the IDs "toc" and "toc1", so the table must use some other ID; a
    // table sharing a chapter's ID is refused when read, as a read case shows.
    list[0].id = "toc";
    list[1].id = "toc1";
    const Written w = Inspect(chapters::WithChapters({}, list));
    EXPECT_EQ(w.listed, (std::vector<std::string>{"toc", "toc1", "ch2"}));
    EXPECT_TRUE(ReadTag(chapters::WithChapters({}, list)).ok);
}

TEST(ChapterWrite, LongTitlesInAnId3v24TagAreNamedInAWarning)
{
    auto list = ThreeChapters();
    // 127 characters in an ID3v2.4 tag give one warning naming the chapter; 126 give none, and an
    // ID3v2.3 tag gives none at either length.
    EXPECT_TRUE(chapters::ReaderWarnings(list, 4).empty());
    list[2].title = std::string(127, 'x');
    EXPECT_EQ(chapters::ReaderWarnings(list, 4).size(), 1u);
    EXPECT_NE(chapters::ReaderWarnings(list, 4)[0].find("\"ch2\""), std::string::npos);
    EXPECT_TRUE(chapters::ReaderWarnings(list, 3).empty());
    list[2].title = std::string(126, 'x');
    EXPECT_TRUE(chapters::ReaderWarnings(list, 4).empty());
}

// --- Clipping to a cut ------------------------------------------------------

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// One chapter per span, named a, b, c, ..., titled "T", with no other frames.
std::vector<chapters::Chapter> Spanned(const Spans& spans)
{
    std::vector<chapters::Chapter> list;
    for (std::size_t i = 0; i < spans.size(); ++i)
        list.push_back({std::string(1, char('a' + i)), spans[i].first, spans[i].second, "T", {}});
    return list;
}

struct ClipCase {
    const char* name;
    Spans chapters;
    std::uint64_t from, to;  // the cut, in samples at 44.1 kHz
    Spans want;
    const char* ids;
};

TEST(ChapterClip, ACutKeepsTheChaptersItOverlapsShiftedAndClipped)
{
    // a 0–10 s, b 10–20, c 20–30, d 25–35 overlapping c, e a zero-length chapter at 30 s, f 30–40.
    const Spans book = {{0, 10000}, {10000, 20000}, {20000, 30000}, {25000, 35000}, {30000, 30000}, {30000, 40000}};
    // Across 5–25 s: a becomes 0–5000, b 5000–15000, c 15000–20000, and d, starting at the cut's
    // end, is left out. A chapter meeting the cut only at an end is dropped, so the boundaries
    // case keeps b alone, while e, of no length, stays at 1000 inside the 29–31 s cut; f ends at
    // 40 s, so a cut from 40 s holds nothing.
    const ClipCase cases[] = {
        {"across three", book, 5 * 44100, 25 * 44100, {{0, 5000}, {5000, 15000}, {15000, 20000}}, "a,b,c"},
        {"on the boundaries", book, 10 * 44100, 20 * 44100, {{0, 10000}}, "b"},
        {"inside one", book, 12 * 44100, 13 * 44100, {{0, 1000}}, "b"},
        {"overlapping and of no length", book, 29 * 44100, 31 * 44100,
         {{0, 1000}, {0, 2000}, {1000, 1000}, {1000, 2000}}, "c,d,e,f"},
        {"past every chapter", book, 40 * 44100, 45 * 44100, {}, ""},
        // 1 s is sample 44,100: 31,755 samples after a cut from sample
        // 12,345 (720.07 ms); the cut ends 37,655 samples in (853.85 ms).
        {"off the millisecond", {{0, 1000}, {1000, 2000}}, 12345, 50000, {{0, 720}, {720, 854}}, "a,b"},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rate 44100 turns the sample positions into ms.
        const auto clipped = chapters::ClipChapters(Spanned(c.chapters), c.from, c.to, 44100);
        EXPECT_EQ(Ids(clipped), c.ids);
        ASSERT_EQ(clipped.size(), c.want.size());
        for (std::size_t i = 0; i < clipped.size(); ++i) {
            EXPECT_EQ(clipped[i].startMs, c.want[i].first) << i;
            EXPECT_EQ(clipped[i].endMs, c.want[i].second) << i;
            EXPECT_EQ(clipped[i].title, "T");
        }
    }
}

// What a cut's tag gets: the chapters it overlaps, in the carried tag
// beside the source's other frames; malformed ones only a warning.
TEST(ChapterCarry, ACutsTagGetsTheChaptersItOverlaps)
{
    struct Case {
        const char* name;
        Bytes tag;
        const char* ids;  // the cut's chapters; nullptr: left out with a warning
    };
    // Every cut runs from 5 s to 25 s: a, b and c overlap it, d from 30 s does not; "malformed"
    // repeats element ID a.
    const Case cases[] = {
        {"across three", Tag(4, {Title(4, "Book"), Titled(4, "a", 0, 10000), Titled(4, "b", 10000, 20000),
                                 Titled(4, "c", 20000, 30000), Titled(4, "d", 30000, 40000)}),
         "a,b,c"},
        {"none in the cut", Tag(3, {Title(3, "Book"), Titled(3, "d", 30000, 40000)}), ""},
        {"malformed", Tag(4, {Title(4, "Book"), Titled(4, "a", 0, 10000), Titled(4, "a", 10000, 20000)}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes file = c.tag;
        Append(file, Bytes(400, 0x55));
        WriteBytes(dir / "book.mp3", file);
        const int fd = ::open((dir / "book.mp3").c_str(), O_RDONLY);
        // CarryChapters changes `carried` in place and is handed the same open descriptor.
        tags::CarriedTags carried = tags::ReadCarriedTags(fd);
        // A copy of the tag as read, to tell whether CarryChapters changed it.
        const Bytes before = carried.leading;
        chapters::CarryChapters(carried, fd, 5 * 44100, 25 * 44100, 44100);
        ::close(fd);
        const auto read = ReadTag(carried.leading);
        ASSERT_TRUE(read.ok) << read.error;
        if (!c.ids) {
            // Malformed chapters leave the tag as it was and add exactly one warning.
            EXPECT_EQ(carried.leading, before);
            ASSERT_EQ(carried.warnings.size(), 1u);
            EXPECT_NE(carried.warnings[0].find("left out the chapters: two chapter frames"), std::string::npos);
            continue;
        }
        EXPECT_EQ(Ids(read.chapters), c.ids);
        if (*c.ids == '\0') {
            EXPECT_EQ(carried.leading, before) << "a tag without chapters to carry stays as it was";
            continue;
        }
        // a clips to 0–5000 and c to 15000–20000, measured from the cut's start at 5 s.
        EXPECT_EQ(read.chapters[0].startMs, 0u);
        EXPECT_EQ(read.chapters[0].endMs, 5000u);
        EXPECT_EQ(read.chapters[2].startMs, 15000u);
        EXPECT_EQ(read.chapters[2].endMs, 20000u);
        EXPECT_EQ(Inspect(carried.leading).tables, 1);
        TempDir check;
        Bytes tagged = carried.leading;
        Append(tagged, Bytes(400, 0x55));
        WriteBytes(check / "t.mp3", tagged);
        TagLib::MPEG::File mpeg((check / "t.mp3").c_str(), false);
        // Non-chapter frames such as the title remain in the carried tag.
        EXPECT_EQ(mpeg.ID3v2Tag()->title(), "Book");
    }
}

}  // namespace
