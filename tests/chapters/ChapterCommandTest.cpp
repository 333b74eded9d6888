// orvikta-cut's chapter modes from outside: books chaptered by TagLib and
// by ffmpeg, split by their chapters (the parts tile the book in both
// decoders), chapters set from a sheet and from a list (ffprobe reads them
// back; the audio stays byte for byte), and every refusal writing nothing.

#include <gtest/gtest.h>

#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "AlbumFixture.h"
#include "FileSnapshot.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace ID3v2 = TagLib::ID3v2;

namespace {

// One chapter frame to write: element ID, start and end in ms, and a title that AddChapters puts
// in an embedded TIT2 frame.
struct Mark {
    std::string id;
    std::uint32_t startMs, endMs;
    std::string title;
};

// Adds `marks` to the file's ID3v2 tag with TagLib, in the order given,
// and a top-level ordered table listing `table` when it is not empty.
void AddChapters(const std::string& path, ID3v2::Version version, const std::vector<Mark>& marks,
                 const std::vector<std::string>& table)
{
    // The false skips reading audio properties; ID3v2Tag(true) below creates a tag when the file
    // has none, so an untagged copy still gets chapters.
    TagLib::MPEG::File file(path.c_str(), false);
    ID3v2::Tag* tag = file.ID3v2Tag(true);
    for (const Mark& mark : marks) {
        auto* title = new ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        title->setText(TagLib::String(mark.title, TagLib::String::UTF8));
        ID3v2::FrameList embedded;
        embedded.append(title);
        // Both byte offsets are 0xFFFFFFFF, the ID3v2 chapter value for offsets not given, so
        // readers go by the times alone; the tag takes ownership of the frame and its embedded
        // title.
        tag->addFrame(new ID3v2::ChapterFrame(TagLib::ByteVector(mark.id.c_str()), mark.startMs, mark.endMs, 0xFFFFFFFF,
                                              0xFFFFFFFF, embedded));
    }
    // An empty `table` writes no CTOC frame at all, which leaves the reader to order the chapters
    // by their times.
    if (!table.empty()) {
        TagLib::ByteVectorList children;
        for (const std::string& id : table)
            children.append(TagLib::ByteVector(id.c_str()));
        auto* toc = new ID3v2::TableOfContentsFrame("toc", children);
        toc->setIsTopLevel(true);
        toc->setIsOrdered(true);
        tag->addFrame(toc);
    }
    // StripOthers drops any other tag kind and `version` picks ID3v2.3 or 2.4 for the saved tag; a
    // failed save is a fatal failure, but ASSERT returns only from this helper.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
}

// The sample a chapter starting at `ms` starts on: ms × rate ÷ 1000, half up.
std::uint64_t At(std::uint32_t ms, int rate)
{
    // Doubling before adding 1000 rounds half up in integers: 6123 ms at 44100 Hz gives
    // (540,048,600 + 1000) / 2000 = 270,024, and 3000 ms gives exactly 132,300.
    return (std::uint64_t(ms) * std::uint64_t(rate) * 2 + 1000) / 2000;
}

// Start and end stay -1 when ffprobe printed no such line, so a missing field fails the
// comparisons instead of reading as 0.
struct ProbedChapter {
    long long start = -1, end = -1;  // ms
    std::string title;
};

// What ffprobe reads as the file's chapters.
std::vector<ProbedChapter> Probe(const std::string& path)
{
    std::string out;
    // -of default=nw=1 prints one key=value line per field with no section wrappers, so an id=
    // line is the only sign that a new chapter begins.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_chapters -of default=nw=1 " + ShellQuote(path), &out), 0);
    std::vector<ProbedChapter> chapters;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind(prefix, 0) tests for the prefix at position 0 only; "start=" does not match
        // ffprobe's start_time= line, so just the integer start and end in the chapter's time base
        // are parsed, which the callers compare as ms.
        if (line.rfind("id=", 0) == 0)
            chapters.emplace_back();
        else if (line.rfind("start=", 0) == 0)
            chapters.back().start = std::stoll(line.substr(6));
        else if (line.rfind("end=", 0) == 0)
            chapters.back().end = std::stoll(line.substr(4));
        else if (line.rfind("TAG:title=", 0) == 0)
            chapters.back().title = line.substr(10);
    }
    return chapters;
}

// The bytes after a file's leading ID3v2 tag.
std::vector<unsigned char> AfterTag(const std::string& path)
{
    const auto bytes = ReadBytes(path);
    std::size_t tag = 0;
    // Bytes 6 to 9 hold the tag size in sync-safe form, seven bits per byte, not counting the
    // 10-byte header; flag 0x10 in byte 5 adds a 10-byte footer. A file not starting with "ID3" is
    // returned whole, so comparing results checks the audio while ignoring the tag.
    if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        tag = 10 + (std::size_t(bytes[6]) << 21 | std::size_t(bytes[7]) << 14 | std::size_t(bytes[8]) << 7 | bytes[9]) +
              (bytes[5] & 0x10 ? 10 : 0);
    return std::vector<unsigned char>(bytes.begin() + static_cast<long>(tag), bytes.end());
}

// The file's table of contents as TagLib reads it: the top-level ones and what they list.
struct Contents {
    // Counts every CTOC frame, top-level or not.
    int tables = 0;
    // Taken from the last CTOC frame read, so it describes the only table when `tables` is 1.
    bool topLevelOrdered = false;
    // Child element IDs of all tables, appended in frame order.
    std::vector<std::string> listed;
    std::string title, publisher;
};
// Returns the empty Contents when the file has no ID3v2 tag, since false asks TagLib not to create
// one; only the first TPUB frame is read, and the title is TagLib's TIT2 reading.
Contents ContentsOf(const std::string& path)
{
    TagLib::MPEG::File file(path.c_str(), false);
    Contents c;
    ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (!tag)
        return c;
    for (auto* frame : tag->frameList("CTOC")) {
        const auto* toc = dynamic_cast<ID3v2::TableOfContentsFrame*>(frame);
        ++c.tables;
        c.topLevelOrdered = toc->isTopLevel() && toc->isOrdered();
        for (const auto& child : toc->childElements())
            c.listed.emplace_back(child.data(), child.size());
    }
    c.title = tag->title().to8Bit(true);
    if (!tag->frameList("TPUB").isEmpty())
        c.publisher = tag->frameList("TPUB").front()->toString().to8Bit(true);
    return c;
}

std::string FrameText(const std::string& path, const char* id)
{
    TagLib::MPEG::File file(path.c_str(), false);
    ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (!tag || tag->frameList(id).isEmpty())
        return "<none>";
    return tag->frameList(id).front()->toString().to8Bit(true);
}

// Joins each name onto `folder` with a slash in the order given, which pairs each path with its
// expected length in ExpectParts.
std::vector<std::string> Paths(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const auto& n : names)
        paths.push_back(folder + "/" + n);
    return paths;
}

// A book chaptered by ffmpeg from chapter metadata, with its own decodes.
AlbumSource FfmpegBook(const TempDir& dir)
{
    AlbumSource book;
    const AlbumSource& album = Album("book", 44100, 12000);
    // Chapters in ffmpeg's metadata format with a 1/1000 time base, so START and END are ms; the
    // second boundary, 7777, falls off the whole second, and the titles hold CJK text, a slash, a
    // colon and a question mark.
    WriteBytes(dir / "meta.txt", std::string(";FFMETADATA1\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=第一章 开始\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=7777\ntitle=Q: who/why?\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=7777\nEND=12000\ntitle=End\n"));
    book.path = dir / "ffmpeg-book.mp3";
    // -map 0:a takes only the source's audio, -map_metadata 0 keeps its tags, -map_chapters 1
    // takes the chapters from the metadata file, and -c copy writes the audio without re-encoding.
    EXPECT_EQ(RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(album.path) + " -i " + ShellQuote(dir / "meta.txt") +
                         " -map 0:a -map_metadata 0 -map_chapters 1 -c copy " + ShellQuote(book.path)),
              0);
    book.rate = 44100;
    // The new file is decoded itself, so ExpectParts compares the parts against the audio and
    // sample count of exactly what was split.
    book.ffmpeg = *DecodeWithFfmpeg(book.path);
    book.mpg123 = *DecodeWithMpg123(book.path);
    return book;
}

// A chapter as ffprobe reads it from a cut; an end of -1 is the cut's end.
struct Carried {
    // Times in ms from the start of the part, not of the book.
    long long start, end;
    std::string title;
};
using PartChapters = std::vector<Carried>;

// One book layout for the parameterised split test: the chapters as tagged, the parts the tool
// should make, and what each part should carry.
struct SplitCase {
    const char* name;
    ID3v2::Version version;
    std::vector<Mark> marks;          // in tag order
    std::vector<std::string> table;   // the ordered top-level table; empty: none
    std::vector<std::uint32_t> starts;  // the parts' boundaries, in ms (the first part starts at 0)
    // Expected file names in part order; ExpectParts sorts a copy before comparing with the
    // folder.
    std::vector<std::string> names;
    // Expected TIT2 of each part, in the same order as `names`.
    std::vector<std::string> titles;
    std::vector<PartChapters> carried;  // each part's own chapters
};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

// First case: the tag holds c3, c1, c4, c2 but the ordered table lists c1 to c4, so the parts
// follow the table; the first part starts at 0 though Intro starts at 500, so its carried chapter
// starts at 500, and the title's slash, colon and question mark appear in the file name in
// fullwidth forms. Second case: without a table, sorting by start gives a (0), b (4000), c (7500)
// and so the boundaries 4000 and 7500; untitled c is named "Chapter 03".
const SplitCase kSplits[] = {
    {"TableOrderNotTagOrder",
     ID3v2::v4,
     {{"c3", 6123, 9000, "AC/DC: why? 1/2"},
      {"c1", 500, 3000, "Intro"},
      {"c4", 9000, 12000, "尾声"},
      {"c2", 3000, 6123, "第二章 春天的故事"}},
     {"c1", "c2", "c3", "c4"},
     {3000, 6123, 9000},
     {"01 - Intro.mp3", "02 - 第二章 春天的故事.mp3", "03 - AC／DC： why？ 1／2.mp3", "04 - 尾声.mp3"},
     {"Intro", "第二章 春天的故事", "AC/DC: why? 1/2", "尾声"},
     {{{500, -1, "Intro"}}, {{0, -1, "第二章 春天的故事"}}, {{0, -1, "AC/DC: why? 1/2"}}, {{0, -1, "尾声"}}}},
    {"OverlappingWithoutATable",
     ID3v2::v3,
     {{"b", 4000, 8000, "Two"}, {"a", 0, 5000, "One"}, {"c", 7500, 12000, ""}},
     {},
     {4000, 7500},
     {"01 - One.mp3", "02 - Two.mp3", "03 - Chapter 03.mp3"},
     {"One", "Two", "Chapter 03"},
     // An overlapping chapter comes along into the next part, cut to it.
     // (ffmpeg shows an untitled chapter by its element ID.)
     {{{0, -1, "One"}}, {{0, 1000, "One"}, {0, -1, "Two"}}, {{0, 500, "Two"}, {0, -1, "c"}}}},
};

// Each parameterised run gets its own TempDir, so books and parts of different cases never share a
// folder.
class ChapterSplitTest : public ::testing::TestWithParam<SplitCase> {
protected:
    TempDir m_dir;
};

// The cut's chapters as ffprobe reads them, listed by one top-level ordered table.
void ExpectCarried(const std::string& path, const PartChapters& want, long long lengthMs)
{
    // Chapters are matched by position in ffprobe's order; an expected end of -1 is replaced by
    // `lengthMs`, since ffprobe always reports a real end.
    const auto got = Probe(path);
    ASSERT_EQ(got.size(), want.size()) << path;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << path << " " << i;
        EXPECT_EQ(got[i].end, want[i].end < 0 ? lengthMs : want[i].end) << path << " " << i;
        EXPECT_EQ(got[i].title, want[i].title) << path << " " << i;
    }
    const Contents contents = ContentsOf(path);
    // A part with no chapters must have no table at all; otherwise exactly one, top-level and
    // ordered, listing one entry per chapter.
    EXPECT_EQ(contents.tables, want.empty() ? 0 : 1) << path;
    EXPECT_EQ(contents.listed.size(), want.size()) << path;
    EXPECT_TRUE(want.empty() || contents.topLevelOrdered) << path;
}

// Samples to ms, rounded half up: 159,774 samples at 44100 Hz give (319,548,000 + 44,100) / 88,200
// = 3,623.
long long Ms(std::uint64_t samples, int rate)
{
    return static_cast<long long>((samples * 2000 + std::uint64_t(rate)) / (2 * std::uint64_t(rate)));
}

void ExpectParts(const std::string& out, const RunOutput& run, const AlbumSource& book,
                 const std::vector<std::uint32_t>& starts, const std::vector<std::string>& names,
                 const std::vector<std::string>& titles, const std::vector<PartChapters>& carried)
{
    // A failed run stops here and prints the tool's stderr, since none of the checks below could
    // hold.
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FilesIn(out), sorted);
    // Boundaries in samples: 0, each chapter start rounded by At, then the book's end, the ffmpeg
    // decode's value count halved; part i spans bounds[i] to bounds[i+1]. For the first case: 0,
    // 132,300, 270,024, 396,900, end.
    std::vector<std::uint64_t> bounds = {0};
    for (const std::uint32_t ms : starts)
        bounds.push_back(At(ms, book.rate));
    bounds.push_back(book.ffmpeg.samples.size() / 2);
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        lengths.push_back(bounds[i + 1] - bounds[i]);
    // ExpectTracksTile gets the paths in part order with their expected lengths, checked against
    // the book's own decodes.
    ExpectTracksTile(Paths(out, names), book, lengths);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(FrameText(out + "/" + names[i], "TIT2"), titles[i]);
        // TRCK must read position/total, for example "2/4" for the second of four parts.
        EXPECT_EQ(FrameText(out + "/" + names[i], "TRCK"), std::to_string(i + 1) + "/" + std::to_string(names.size()));
        // The part's length goes through the same rounding as Ms, so a last chapter running to the
        // part's end compares equal.
        ExpectCarried(out + "/" + names[i], carried[i], Ms(lengths[i], book.rate));
    }
}

TEST_P(ChapterSplitTest, PartsTileTheBookNamedAndTaggedByTheirChapters)
{
    const SplitCase& c = GetParam();
    const AlbumSource& album = Album("book", 44100, 12000);
    const std::string book = m_dir / "book.mp3";
    // The chapters are added to a copy in the test's folder, leaving the fixture's file as it was.
    fs::copy_file(album.path, book);
    AddChapters(book, c.version, c.marks, c.table);

    const std::string out = m_dir / "parts";
    // The output folder does not exist before the run; the tool makes it.
    const RunOutput run = RunCut("--split-chapters " + ShellQuote(book) + " " + ShellQuote(out));
    ExpectParts(out, run, album, c.starts, c.names, c.titles, c.carried);
    // The source's own frames come along.
    EXPECT_EQ(ContentsOf(out + "/" + c.names[0]).publisher, "Carried label");
}

// Test names end in the row's `name`, so a failing layout is named in the output.
INSTANTIATE_TEST_SUITE_P(Books, ChapterSplitTest, ::testing::ValuesIn(kSplits),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ChapterSplit, ChaptersFfmpegWroteSplitAsWell)
{
    TempDir dir;
    const AlbumSource book = FfmpegBook(dir);
    // Checks first that ffmpeg really wrote three chapters, so a failure below lies with the
    // split.
    ASSERT_EQ(Probe(book.path).size(), 3u);
    const std::string out = dir / "parts";
    const RunOutput run = RunCut("--split-chapters " + ShellQuote(book.path) + " " + ShellQuote(out));
    // 7777 ms at 44100 Hz is 342,965.7 samples, so the second boundary lands on 342,966.
    ExpectParts(out, run, book, {4000, 7777}, {"01 - 第一章 开始.mp3", "02 - Q： who／why？.mp3", "03 - End.mp3"},
                {"第一章 开始", "Q: who/why?", "End"},
                {{{0, -1, "第一章 开始"}}, {{0, -1, "Q: who/why?"}}, {{0, -1, "End"}}});
}

TEST(ChapterSplit, DryRunPrintsTheSheetAndWritesNothing)
{
    TempDir dir;
    const std::string book = dir / "book.mp3";
    fs::copy_file(Album("book", 44100, 12000).path, book);
    AddChapters(book, ID3v2::v4, kSplits[0].marks, kSplits[0].table);
    // The snapshot is taken after the chapters are added, so only what the dry run writes could
    // change it.
    const auto before = SnapshotFolder(dir.path());
    const RunOutput run = RunCut("--split-chapters --dry-run " + ShellQuote(book) + " " + ShellQuote(dir / "parts"));
    ASSERT_EQ(run.status, 0) << run.err;
    // 6.123 s is sample 270,024.3: the sheet's CD frame (6 s + 9/75) is
    // near it, its START_SAMPLE exact.
    EXPECT_EQ(run.out, "FILE \"book.mp3\" MP3\n"
                       "  TRACK 01 AUDIO\n    TITLE \"Intro\"\n    REM START_SAMPLE 0\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    TITLE \"第二章 春天的故事\"\n    REM START_SAMPLE 132300\n"
                       "    INDEX 01 00:03:00\n"
                       "  TRACK 03 AUDIO\n    TITLE \"AC/DC: why? 1/2\"\n    REM START_SAMPLE 270024\n"
                       "    INDEX 01 00:06:09\n"
                       "  TRACK 04 AUDIO\n    TITLE \"尾声\"\n    REM START_SAMPLE 396900\n    INDEX 01 00:09:00\n");
    EXPECT_EQ(SnapshotFolder(dir.path()), before);

    // The sheet split by --cue gives the parts' audio, byte for byte.
    WriteBytes(dir / "book.cue", run.out);
    // Splitting by the printed sheet and by the chapters must give the same names and, past each
    // file's tag, the same bytes.
    ASSERT_EQ(RunCut("--cue " + ShellQuote(dir / "book.cue") + " " + ShellQuote(dir / "by-sheet")).status, 0);
    ASSERT_EQ(RunCut("--split-chapters " + ShellQuote(book) + " " + ShellQuote(dir / "by-chapters")).status, 0);
    const auto names = FilesIn(dir / "by-chapters");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(FilesIn(dir / "by-sheet"), names);
    for (const std::string& name : names)
        EXPECT_EQ(AfterTag(dir / "by-sheet" + "/" + name), AfterTag(dir / "by-chapters" + "/" + name)) << name;
}

TEST(ChapterCut, ACutKeepsTheChaptersItHoldsShiftedAndClipped)
{
    TempDir dir;
    const std::string book = dir / "book.mp3";
    fs::copy_file(Album("book", 44100, 12000).path, book);
    AddChapters(book, ID3v2::v4, kSplits[0].marks, kSplits[0].table);
    // Worked numbers without --exact: the cut starts at 2 s, moving Intro's end 3000 to 1000 and
    // chapter 2's end 6123 to 4123. A cut from 0 to 0.5 s ends where Intro starts, so it carries
    // no chapter and, as ExpectCarried checks, no table.
    const struct {
        const char* name;
        std::string arguments;  // before the output
        PartChapters want;
    } cuts[] = {
        // 6.123 s is sample 270,024: 159,774 samples after 2.5 s, 3,622.99 ms.
        {"exact, across three", "--exact " + ShellQuote(book) + " 2.5 7",
         {{0, 500, "Intro"}, {500, 3623, "第二章 春天的故事"}, {3623, -1, "AC/DC: why? 1/2"}}},
        {"the window's, in whole seconds", ShellQuote(book) + " 2 7",
         {{0, 1000, "Intro"}, {1000, 4123, "第二章 春天的故事"}, {4123, -1, "AC/DC: why? 1/2"}}},
        {"inside one chapter", "--exact " + ShellQuote(book) + " 3.5 4.5", {{0, -1, "第二章 春天的故事"}}},
        {"before the first chapter", "--exact " + ShellQuote(book) + " 0 0.5", {}},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        // Each cut writes its own output named after the case, so the cases never collide.
        const std::string out = dir / (std::string(cut.name) + ".mp3");
        const RunOutput run = RunCut(cut.arguments + " " + ShellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        // stderr must be empty: carrying chapters into a cut gives no warning.
        EXPECT_EQ(run.err, "");
        const auto decoded = DecodeWithFfmpeg(out);
        ASSERT_TRUE(decoded);
        // The expected last end is the decoded length of this output at the book's 44100 Hz.
        ExpectCarried(out, cut.want, Ms(decoded->samples.size() / 2, 44100));
    }
}

// A book --split-chapters must refuse, and a part of the one-line message expected.
struct Refusal {
    const char* name;
    std::vector<Mark> marks;
    std::vector<std::string> table;
    const char* says;
};

TEST(ChapterSplit, ABookThatCannotBeSplitSaysWhyAndWritesNothing)
{
    // The cases: no chapter frames; a chapter starting at 12,500 ms, past the book's end; a table
    // listing B (5000) before A (0); two CHAP frames with element ID a; and a 50 ms chapter B too
    // short to be a part.
    const Refusal refusals[] = {
        {"no chapters", {}, {}, "has no chapters"},
        {"past the end", {{"a", 0, 5000, "A"}, {"b", 12500, 13000, "B"}}, {}, "chapter 2 \"B\" starts at 0:12.500, at or past the end"},
        {"out of order", {{"a", 0, 5000, "A"}, {"b", 5000, 9000, "B"}}, {"b", "a"}, "chapter 2 \"A\" (0:00.000) does not start after chapter 1 \"B\""},
        {"one element ID twice", {{"a", 0, 5000, "A"}, {"a", 5000, 9000, "B"}}, {}, "cannot be read: two chapter frames"},
        {"a part too short", {{"a", 0, 5000, "A"}, {"b", 5000, 5050, "B"}, {"c", 5050, 9000, "C"}}, {},
         "chapter 2 \"B\" would last only 0:00.050"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string book = dir / "book.mp3";
        fs::copy_file(Album("book", 44100, 12000).path, book);
        // With no marks the book is left as copied, not saved through TagLib.
        if (!r.marks.empty())
            AddChapters(book, ID3v2::v4, r.marks, r.table);
        const auto before = SnapshotFolder(dir.path());
        const RunOutput run = RunCut("--split-chapters " + ShellQuote(book) + " " + ShellQuote(dir / "parts"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        // Exactly one newline: the reason fits on a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The folder must be unchanged: no parts folder and no partial file.
        EXPECT_EQ(SnapshotFolder(dir.path()), before);
    }
}

// --- Setting chapters -------------------------------------------------------

struct Expected {
    // Times in ms as ffprobe reports them, the last end being the file's length.
    long long start, end;
    std::string title;
};

void ExpectChapters(const std::string& path, const std::vector<Expected>& want)
{
    const auto got = Probe(path);
    ASSERT_EQ(got.size(), want.size()) << path;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
        EXPECT_EQ(got[i].title, want[i].title) << i;
    }
    const Contents contents = ContentsOf(path);
    EXPECT_EQ(contents.tables, want.empty() ? 0 : 1);
    if (want.empty())
        return;
    EXPECT_TRUE(contents.topLevelOrdered);
    std::vector<std::string> ids;
    // The written chapters must be listed as ch0, ch1, ... in order by one top-level ordered
    // table, whatever IDs the source had.
    for (std::size_t i = 0; i < want.size(); ++i)
        ids.push_back("ch" + std::to_string(i));
    EXPECT_EQ(contents.listed, ids);
}

class SetChaptersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const AlbumSource& album = Album("book", 44100, 12000);
        fs::copy_file(album.path, m_source);
        // The length in ms rounded half up as Ms does: the decode's values halved, times 2000,
        // plus 44100, over 88200 (2 × 44100).
        m_lengthMs = static_cast<long long>((album.ffmpeg.samples.size() / 2 * 2000 + 44100) / 88200);
    }
    std::string Out(const std::string& name) const { return m_dir / name; }

    TempDir m_dir;
    // Built from m_dir, so m_dir must stay declared above it: members are initialised in
    // declaration order.
    const std::string m_source = m_dir / "talk.mp3";
    long long m_lengthMs = 0;
};

TEST_F(SetChaptersTest, FromASheetAndFromAListFfprobeReadsThemBack)
{
    // A sheet in GBK, as a pause finder on a Chinese system may leave it.
    const std::string sheet = "REM a sheet from a pause finder\r\nFILE \"talk.mp3\" MP3\r\n"
                              "  TRACK 01 AUDIO\r\n    TITLE \"开场白：主持人介绍今天的嘉宾和话题\"\r\n    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n    TITLE \"问答 / Q: why?\"\r\n    INDEX 01 00:05:37\r\n";
    // Stored as GBK bytes; the tool must say it read them as GB18030.
    WriteBytes(m_dir / "talk.cue", Encoded(sheet, "GBK"));
    RunOutput run = RunCut("--set-chapters " + ShellQuote(m_dir / "talk.cue") + " " + ShellQuote(m_source) + " " +
                           ShellQuote(Out("a.mp3")));
    ASSERT_EQ(run.status, 0) << run.err;
    // On success stdout holds just the output path and a newline.
    EXPECT_EQ(run.out, Out("a.mp3") + "\n");
    EXPECT_NE(run.err.find("read as GB18030"), std::string::npos) << run.err;
    // INDEX 00:05:37 is 5 s plus 37 of 75 frames, 5,493.3 ms, so the first chapter ends at 5493.
    ExpectChapters(Out("a.mp3"), {{0, 5493, "开场白：主持人介绍今天的嘉宾和话题"}, {5493, m_lengthMs, "问答 / Q: why?"}});
    // Only the tag changed: the bytes after it match the source's.
    EXPECT_EQ(AfterTag(Out("a.mp3")), AfterTag(m_source)) << "the audio changed";
    // Title and publisher come from the source's own tag and survive the chapter writing.
    EXPECT_EQ(ContentsOf(Out("a.mp3")).title, "Whole album");
    EXPECT_EQ(ContentsOf(Out("a.mp3")).publisher, "Carried label");

    // From standard input, over the chapters the file has now.
    WriteBytes(m_dir / "list.txt", std::string("0:00 One\n0:01.5 - 第二\n\n0:10.999 Three: the end?\n"));
    // "-" reads the list from stdin, fed by a shell redirect; a.mp3 already holds the two sheet
    // chapters, which these three replace. The blank line is skipped and "- " before a title is
    // dropped.
    run = RunCut("--set-chapters - " + ShellQuote(Out("a.mp3")) + " " + ShellQuote(Out("b.mp3")) + " < " +
                 ShellQuote(m_dir / "list.txt"));
    ASSERT_EQ(run.status, 0) << run.err;
    // 0:01.5 is 1500 ms and 0:10.999 is 10,999 ms.
    ExpectChapters(Out("b.mp3"), {{0, 1500, "One"}, {1500, 10999, "第二"}, {10999, m_lengthMs, "Three: the end?"}});
    EXPECT_EQ(AfterTag(Out("b.mp3")), AfterTag(m_source));

    // An empty list takes them away.
    WriteBytes(m_dir / "none.txt", std::string("\n"));
    run = RunCut("--set-chapters " + ShellQuote(m_dir / "none.txt") + " " + ShellQuote(Out("b.mp3")) + " " +
                 ShellQuote(Out("c.mp3")));
    ASSERT_EQ(run.status, 0) << run.err;
    // An empty expectation also demands that no table is left.
    ExpectChapters(Out("c.mp3"), {});
    EXPECT_EQ(ContentsOf(Out("c.mp3")).publisher, "Carried label");
    EXPECT_EQ(AfterTag(Out("c.mp3")), AfterTag(m_source));
}

TEST_F(SetChaptersTest, AFileWithoutATagGetsOne)
{
    // The source without its leading tag, so the input has no ID3v2 tag at all.
    const auto bytes = AfterTag(m_source);
    WriteBytes(Out("bare.mp3"), bytes);
    WriteBytes(m_dir / "list.txt", std::string("0:00 只有一章\n"));
    const RunOutput run = RunCut("--set-chapters " + ShellQuote(m_dir / "list.txt") + " " + ShellQuote(Out("bare.mp3")) +
                                 " " + ShellQuote(Out("tagged.mp3")));
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectChapters(Out("tagged.mp3"), {{0, m_lengthMs, "只有一章"}});
    // The audio is kept byte for byte behind the new tag.
    EXPECT_EQ(AfterTag(Out("tagged.mp3")), bytes);
}

TEST_F(SetChaptersTest, BadInputSaysWhyInOneLineAndWritesNothing)
{
    // An existing output that must not be overwritten.
    WriteBytes(Out("exists.mp3"), std::string("someone's file"));
    // A text input the tool must refuse, naming it in its message.
    WriteBytes(m_dir / "notes.txt", std::string("not audio"));
    const struct {
        const char* name;
        std::string list;
        std::string input, output;
        const char* says;
    } cases[] = {
        {"a line that is no chapter", "0:00 A\n\nabout 0:05 B\n", m_source, Out("o.mp3"), "line 3: \"about 0:05 B\""},
        {"a start past the end", "0:00 A\n0:12.5 B\n", m_source, Out("o.mp3"), "line 2: 0:12.500 is not before the end"},
        {"starts out of order", "0:05 A\n0:01 B\n", m_source, Out("o.mp3"), "line 2: 0:01.000 is not after"},
        {"an output that exists", "0:00 A\n", m_source, Out("exists.mp3"), "already exists"},
        {"an input that is not audio", "0:00 A\n", m_dir / "notes.txt", Out("o.mp3"), "notes.txt"},
        {"a list that is not there", "", m_source, Out("o.mp3"), "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = m_dir / "list.txt";
        // The list left by the case before is removed first, so an empty `list` leaves no list
        // file for the tool to read.
        fs::remove(list);
        if (!c.list.empty())
            WriteBytes(list, c.list);
        // Snapshot after writing the list, so only files the tool writes could differ.
        const auto before = SnapshotFolder(m_dir.path());
        const RunOutput run =
            RunCut("--set-chapters " + ShellQuote(list) + " " + ShellQuote(c.input) + " " + ShellQuote(c.output));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(SnapshotFolder(m_dir.path()), before);
    }
}

TEST_F(SetChaptersTest, InfoListsTheChapters)
{
    WriteBytes(m_dir / "list.txt", std::string("0:00 One\n0:04.25 第二章: two/2?\n"));
    ASSERT_EQ(RunCut("--set-chapters " + ShellQuote(m_dir / "list.txt") + " " + ShellQuote(m_source) + " " +
                     ShellQuote(Out("a.mp3")))
                  .status,
              0);
    const RunOutput run = RunCut("--info " + ShellQuote(Out("a.mp3")));
    ASSERT_EQ(run.status, 0) << run.err;
    // 0:04.25 reads as 4250 ms; the search starts with a newline, so chapter=1 must begin a line.
    EXPECT_NE(run.out.find("\nchapter=1 start_ms=0 end_ms=4250 title=One\nchapter=2 start_ms=4250 end_ms=" +
                           std::to_string(m_lengthMs) + " title=第二章: two/2?\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
