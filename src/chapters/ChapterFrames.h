#pragma once

#include <string>
#include <vector>

#include "chapters/Chapter.h"

namespace chapters {

// A file's chapters, read from its leading ID3v2 tag (CHAP and CTOC frames,
// through TagLib) and checked.
struct ChapterRead {
    // false: the chapter frames are malformed past repair; `error` says how
    // in one line and `chapters` is empty. A file without chapters is ok.
    bool ok = true;
    std::string error;
    // Refused because a chapter frame holds another: such a tag must not be
    // handed to TagLib whole, which would read the nest until its stack ran out.
    bool nested = false;
    // In playing order: the order of the top-level table of contents when
    // it is marked ordered (tables inside it expanded where they stand),
    // else by start time, ties in tag order.
    std::vector<Chapter> chapters;
    // What was set right, one line each: an entry of a table that names no
    // chapter (left out), an entry listed again (the first kept), a chapter
    // the ordered table does not reach (left out).
    std::vector<std::string> repairs;
};

// Refused, as malformed: a CHAP or CTOC frame too short for its fields, one
// with a chapter frame embedded in it (TagLib would read such a nest into
// itself until the stack runs out), a frame without an element ID, an
// element ID used twice, more than one top-level table, tables that list
// one another in a loop, and a chapter that ends before it starts.

// The chapters of the file open at `fd` (read with pread; nothing changes).
ChapterRead ReadChapters(int fd);
ChapterRead ReadChapters(const std::string& path);

// The chapters of a whole ID3v2 tag in memory (header first), as
// LeadingFrames::tag holds one. An ID3v2.2 tag has none.
ChapterRead ChaptersOfTag(const std::vector<unsigned char>& tag);

}  // namespace chapters
