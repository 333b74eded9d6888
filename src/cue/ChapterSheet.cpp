/*
 * Reads the bytes of a --set-chapters list into chapters. The text is decoded as a sheet's is, and
 * a guessed or doubtful encoding is kept as a note. LooksLikeSheet then sends it either to
 * chapters::ParseTimeList or to ParseSheet, where each audio track's INDEX 01 becomes a chapter
 * start in milliseconds.
 */
#include "cue/ChapterSheet.h"

#include <array>

#include "cue/Sheet.h"
#include "cue/SheetText.h"

namespace cue {

namespace {

// '\r' counts as blank because lines are split on '\n' alone, so a CRLF line such as "REM\r" still
// yields the word "REM".
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Whether the first line with any text starts with a sheet's command.
bool LooksLikeSheet(std::string_view text)
{
    static constexpr std::array<std::string_view, 11> kCommands = {
        "REM", "FILE", "TITLE", "PERFORMER", "SONGWRITER", "CATALOG", "CDTEXTFILE", "TRACK", "FLAGS", "ISRC", "INDEX"};
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // With no newline left, the whole rest is consumed and the loop ends after this line.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty())
            continue;
        std::string word;
        // Only ASCII letters are upper-cased, so "file" and "File" match FILE too.
        for (const char c : line.substr(0, line.find_first_of(" \t\r")))
            word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        for (const std::string_view command : kCommands) {
            if (word == command)
                return true;
        }
        // Only the first line with text decides; any later line is never looked at.
        return false;
    }
    return false;
}

}  // namespace

ChapterListText ReadChapterList(std::string_view bytes, const std::string& encoding)
{
    ChapterListText list;
    const SheetTextResult text = ReadSheetText(bytes, encoding);
    if (!text) {
        list.chapters = platform::Fail(text.Error());
        return list;
    }
    if (text->doubtful)
        list.note = "the list's text was read as " + text->encoding +
                    ", though no encoding reads it as plausible text; --cue-encoding names the right one";
    else if (text->detected)
        list.note = "the list's text was read as " + text->encoding + " (detected; --cue-encoding names another)";
    if (!LooksLikeSheet(text->utf8)) {
        chapters::ListResult parsed = chapters::ParseTimeList(text->utf8);
        if (parsed.ok)
            list.chapters = std::move(parsed.chapters);
        else
            list.chapters = platform::Fail(std::move(parsed.error));
        return list;
    }
    const SheetResult sheet = ParseSheet(text->utf8);
    if (!sheet) {
        list.chapters = platform::Fail(sheet.Error());
        return list;
    }
    // Chapter times are positions in one file, and a second FILE's tracks would count from that
    // file's start.
    if (sheet->files.size() > 1) {
        list.chapters = platform::Fail("line " + std::to_string(sheet->files[1].line) +
                                       ": the chapters of one file come from a sheet of one FILE; this one has " +
                                       std::to_string(sheet->files.size()));
        return list;
    }
    std::vector<chapters::ListedChapter> listed;
    for (const SheetTrack& track : sheet->tracks) {
        // CD frames (1/75 s) to milliseconds, rounded half up.
        const std::uint64_t ms = (track.start * 2000 + 75) / 150;
        // ID3v2 chapter starts are 32-bit milliseconds, so a later INDEX is refused rather than
        // truncated.
        if (ms > UINT32_MAX) {
            list.chapters = platform::Fail("line " + std::to_string(track.startLine) + ": " + FormatCdTime(track.start) +
                                           " is later than a chapter can start (ID3v2 counts 32-bit milliseconds)");
            return list;
        }
        // The INDEX line number is kept so that a later refusal of this chapter can point at it.
        listed.push_back({static_cast<std::uint32_t>(ms), track.title, track.startLine});
    }
    list.chapters = std::move(listed);
    return list;
}

}  // namespace cue
