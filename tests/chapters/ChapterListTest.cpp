// Lists of chapters as people write them: lines of times and titles, and
// CUE sheets, in the encodings sheets come in; the chapters they make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlbumFixture.h"
#include "OutcomeText.h"
#include "chapters/ChapterList.h"
#include "cue/ChapterSheet.h"

namespace {

// One expected entry: start in ms, title, and the 1-based line of the text it came from.
struct Listed {
    std::uint32_t ms;
    std::string title;
    int line;
};

// Compares field by field, with the index in each failure message.
void ExpectListed(const std::vector<chapters::ListedChapter>& got, const std::vector<Listed>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].startMs, want[i].ms) << i;
        EXPECT_EQ(got[i].title, want[i].title) << i;
        EXPECT_EQ(got[i].line, want[i].line) << i;
    }
}

TEST(TimeList, EveryFormPeopleWriteIsRead)
{
    // CRLF endings, a blank line, leading spaces, M:SS.s, H:MM:SS.ss with a tab, minutes past 59,
    // a UTF-8 em dash, a dash glued to its title, a time alone, and trailing spaces.
    const std::string text = "0:00 Intro\r\n"
                             "\r\n"
                             "  01:02.5 - Part / two: why?\r\n"
                             "1:02:03.25\tTabbed\n"
                             "75:30 Minutes past the hour\n"
                             "75:31.007 \xE2\x80\x94 Em dash\n"
                             "75:32 -dashed-\n"
                             "75:33\n"
                             "75:34 第三章  \n";
    const chapters::ListResult list = chapters::ParseTimeList(text);
    ASSERT_TRUE(list.ok) << list.error;
    ExpectListed(list.chapters, {{0, "Intro", 1},
                                 {62500, "Part / two: why?", 3},
                                 {3723250, "Tabbed", 4},
                                 {4530000, "Minutes past the hour", 5},
                                 {4531007, "Em dash", 6},
                                 {4532000, "-dashed-", 7},
                                 {4533000, "", 8},
                                 {4534000, "第三章", 9}});
}

TEST(TimeList, ALineThatIsNotATimeIsRefusedWithItsNumber)
{
    const struct {
        const char* line;
    } rows[] = {
        {"Intro 0:00"}, {"0:60 Sixty seconds"}, {"1:60:00 Sixty minutes"}, {"0:00.1234 Four decimals"},
        {"5 Seconds alone"}, {"0:00Glued"}, {"0:00. Dot"}, {"::"}, {"1:2:3:4 Parts"}, {"1234567890:00 Huge"},
        {"1193:02:47.296 Past 32 bits"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const chapters::ListResult list = chapters::ParseTimeList("0:00 Fine\n\n" + std::string(row.line) + "\n");
        EXPECT_FALSE(list.ok);
        EXPECT_EQ(list.error.rfind("line 3: ", 0), 0u) << list.error;
    }
    // 1193 h is 4,294,800,000 ms; with 2 min and 47.295 s the total is 4,294,967,295, the largest
    // 32-bit value, so the row ending .296 above is one past it.
    EXPECT_TRUE(chapters::ParseTimeList("1193:02:47.295 Last\n").ok) << "2^32 - 1 ms";
}

TEST(TimeList, ChaptersRunToTheNextStartAndTheLastToTheEnd)
{
    const auto list = chapters::ParseTimeList("0:00 A\n0:10 B\n0:20.5 C\n");
    // 30000 is the song's length in ms: chapter i ends where chapter i+1 starts, the last at
    // 30000, each with ID ch<i>.
    const chapters::ChaptersResult made = chapters::ChaptersFromList(list.chapters, 30000);
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_EQ(made.chapters.size(), 3u);
    const std::uint32_t bounds[] = {0, 10000, 20500, 30000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(made.chapters[i].id, "ch" + std::to_string(i));
        EXPECT_EQ(made.chapters[i].startMs, bounds[i]);
        EXPECT_EQ(made.chapters[i].endMs, bounds[i + 1]);
    }
    // An empty list makes no chapters and still succeeds.
    EXPECT_TRUE(chapters::ChaptersFromList({}, 30000).ok) << "no chapters at all";

    const struct {
        const char* text;
        const char* says;
    } refused[] = {
        {"0:00 A\n0:20 B\n\n0:10 C\n", "line 4: 0:10.000 is not after the chapter before it (0:20.000, line 2)"},
        {"0:00 A\n0:00 B\n", "line 2: 0:00.000 is not after"},
        {"0:00 A\n0:30 B\n", "line 2: 0:30.000 is not before the end of the song (0:30.000)"},
    };
    // Errors are matched as prefixes; the line numbers are the text's own, blank lines included.
    for (const auto& row : refused) {
        const chapters::ChaptersResult bad = chapters::ChaptersFromList(chapters::ParseTimeList(row.text).chapters, 30000);
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.error.rfind(row.says, 0), 0u) << bad.error;
    }
}

// `guessed` is whether the reader must leave a note that it guessed the encoding.
struct SheetCase {
    const char* name;
    std::string bytes;
    std::vector<Listed> want;  // empty with `says`: refused
    const char* says;
    bool guessed;
};

TEST(ChapterListText, SheetsAndListsInEveryEncoding)
{
    const std::string sheet = "REM GENERATOR \"a pause finder\"\r\n"
                              "FILE \"talk.mp3\" MP3\r\n"
                              "  TRACK 01 AUDIO\r\n"
                              "    TITLE \"开场白：主持人介绍今天的嘉宾和我们要谈的话题\"\r\n"
                              "    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n"
                              "    TITLE \"Questions / answers?\"\r\n"
                              "    INDEX 01 01:02:37\r\n";
    // INDEX 01:02:37 is 62 s plus 37/75 s, 62,493.3 ms, so sheet and list both give 62493; a sheet
    // entry's line is that of its INDEX.
    const std::vector<Listed> fromSheet = {{0, "开场白：主持人介绍今天的嘉宾和我们要谈的话题", 5}, {62493, "Questions / answers?", 8}};
    const std::string times = "0:00 开场白：主持人介绍今天的嘉宾和我们要谈的话题\n1:02.493 Questions / answers?\n";
    const std::vector<Listed> fromTimes = {{0, "开场白：主持人介绍今天的嘉宾和我们要谈的话题", 1}, {62493, "Questions / answers?", 2}};
    // UTF-8 and UTF-16 with a byte-order mark need no note; GBK and UTF-16 without a mark are
    // guesses and must leave one. Errors start at the offending line: the second FILE, and 61
    // seconds.
    const SheetCase cases[] = {
        {"a sheet in UTF-8", sheet, fromSheet, "", false},
        {"a sheet in UTF-16 with its mark", Encoded(sheet, "UTF-16LE", true), fromSheet, "", false},
        {"a sheet in GBK", Encoded(sheet, "GBK"), fromSheet, "", true},
        {"times in UTF-8", times, fromTimes, "", false},
        {"times in GBK", Encoded(times, "GBK"), fromTimes, "", true},
        {"times in UTF-16 without a mark", Encoded(times, "UTF-16LE"), fromTimes, "", true},
        {"an empty list", "\n\n", {}, nullptr, false},
        {"a sheet of two files",
         "FILE \"a.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b.mp3\" MP3\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {}, "line 4: ", false},
        {"a sheet line that is wrong", "FILE \"a.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:61:00\n", {}, "line 3: ",
         false},
        {"a list line that is wrong", "0:00 One\nabout 2:00 Two\n", {}, "line 2: ", false},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cue::ChapterListText list = cue::ReadChapterList(c.bytes);
        // A non-empty `says` expects a refusal; nullptr and "" both expect success.
        if (c.says && *c.says) {
            EXPECT_FALSE(list.chapters.Ok());
            EXPECT_EQ(ErrorOf(list.chapters).rfind(c.says, 0), 0u) << ErrorOf(list.chapters);
            continue;
        }
        ASSERT_TRUE(list.chapters.Ok()) << list.chapters.Error();
        ExpectListed(*list.chapters, c.want);
        EXPECT_EQ(!list.note.empty(), c.guessed) << list.note;
    }
}

}  // namespace
