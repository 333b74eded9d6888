#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chapters/ChapterList.h"
#include "platform/Outcome.h"

namespace cue {

// A list of chapters for --set-chapters, in either form people have one:
// a CUE sheet (each track a chapter: its INDEX 01 and TITLE) or lines of
// times and titles (chapters::ParseTimeList). Its text is read as a sheet's
// is (ReadSheetText: a byte-order mark, UTF-16 by its zero bytes, UTF-8,
// else a guessed encoding; `encoding` overrides them). A text whose first
// line that is not blank starts with a sheet's command (REM, FILE, TITLE,
// PERFORMER, TRACK, …) is a sheet.
//
// The chapters in the list's order, or why the list was refused: one line,
// "line N: ..." when a line is at fault.
using ListedChapters = platform::Outcome<std::vector<chapters::ListedChapter>, std::string>;
struct ChapterListText {
    ListedChapters chapters = std::vector<chapters::ListedChapter>{};
    // The encoding, when it was guessed; set before a refusal too, which it
    // may explain.
    std::string note;
};
ChapterListText ReadChapterList(std::string_view bytes, const std::string& encoding = {});

}  // namespace cue
