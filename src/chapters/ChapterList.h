#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chapters/Chapter.h"

namespace chapters {

// A list of chapters as people write them: where each starts and its title.
struct ListedChapter {
    std::uint32_t startMs = 0;
    std::string title;  // UTF-8
    int line = 0;       // where the list gives it, for messages
};

struct ListResult {
    bool ok = false;
    std::vector<ListedChapter> chapters;
    std::string error;  // one line, "line N: ..." when a line is at fault
};

// Reads lines "[H:]MM:SS[.mmm] Title", the form video and podcast
// descriptions use: hours optional (then minutes below 60), minutes of one
// or more digits, seconds below 60, up to three decimals, then blanks and
// the title (a dash and a blank before it are left out: "0:00 - Intro").
// Blank lines are skipped; LF or CRLF. Any other line is refused with its
// number.
ListResult ParseTimeList(std::string_view utf8);

// The chapters a list gives a song `lengthMs` long: chapter n from its
// start to the next one's, the last to the end, with element IDs "ch0",
// "ch1", …. Refuses (in one line, with the list's line) a start that is not
// after the one before it, and one at or past the end.
struct ChaptersResult {
    bool ok = false;
    std::vector<Chapter> chapters;
    std::string error;
};
ChaptersResult ChaptersFromList(const std::vector<ListedChapter>& listed, std::uint64_t lengthMs);

}  // namespace chapters
