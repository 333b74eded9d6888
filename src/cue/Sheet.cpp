#include "cue/Sheet.h"

#include <cstdio>

namespace cue {

namespace {

std::string Upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return u;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line of a sheet, taken apart word by word: a quoted word runs to its
// closing quote (or the end of the line), a bare word to the next blank.
class LineReader {
public:
    explicit LineReader(std::string_view line) : m_rest(line) {}

    std::string Word()
    {
        SkipBlanks();
        if (m_rest.empty())
            return {};
        if (m_rest.front() == '"') {
            const std::size_t close = m_rest.find('"', 1);
            const std::string word(m_rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            m_rest.remove_prefix(close == std::string_view::npos ? m_rest.size() : close + 1);
            return word;
        }
        std::size_t end = 0;
        while (end < m_rest.size() && !IsBlank(m_rest[end]))
            ++end;
        const std::string word(m_rest.substr(0, end));
        m_rest.remove_prefix(end);
        return word;
    }

    // The rest of the line as one value: a quoted string, or the bare text
    // with its outer blanks removed (some tools leave titles unquoted).
    std::string Value()
    {
        if (StartsQuoted())
            return Word();
        return std::string(TakeRest());
    }

    // A FILE line's name: quoted, or every word but the last (the type).
    std::string FileName()
    {
        if (StartsQuoted())
            return Word();
        std::string_view v = TakeRest();
        const std::size_t lastBlank = v.find_last_of(" \t");
        if (lastBlank != std::string_view::npos) {
            v = v.substr(0, lastBlank);
            while (!v.empty() && IsBlank(v.back()))
                v.remove_suffix(1);
        }
        return std::string(v);
    }

private:
    void SkipBlanks()
    {
        while (!m_rest.empty() && IsBlank(m_rest.front()))
            m_rest.remove_prefix(1);
    }

    bool StartsQuoted()
    {
        SkipBlanks();
        return !m_rest.empty() && m_rest.front() == '"';
    }

    // The rest of the line without its trailing blanks; the line is used up.
    std::string_view TakeRest()
    {
        std::string_view v = m_rest;
        while (!v.empty() && IsBlank(v.back()))
            v.remove_suffix(1);
        m_rest = {};
        return v;
    }

    std::string_view m_rest;
};

bool ParseNumber(const std::string& s, std::uint64_t limit, std::uint64_t& value)
{
    if (s.empty() || s.size() > 9)
        return false;
    value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value <= limit;
}

// "MM:SS:FF": minutes of any size (a disc may run past 59), seconds below
// 60, frames below 75.
std::optional<std::uint64_t> ParseCdTime(const std::string& s)
{
    const std::size_t a = s.find(':');
    const std::size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos || s.find(':', b + 1) != std::string::npos)
        return std::nullopt;
    std::uint64_t mm = 0, ss = 0, ff = 0;
    if (!ParseNumber(s.substr(0, a), 99999, mm) || !ParseNumber(s.substr(a + 1, b - a - 1), 59, ss) ||
        !ParseNumber(s.substr(b + 1), 74, ff))
        return std::nullopt;
    return (mm * 60 + ss) * 75 + ff;
}

std::string At(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

std::string FormatCdTime(std::uint64_t frames)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / 75 / 60),
                  static_cast<unsigned long long>(frames / 75 % 60), static_cast<unsigned long long>(frames % 75));
    return text;
}

std::uint64_t CdFramesToSample(std::uint64_t frames, int sampleRate)
{
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    return frames / 75 * rate + (2 * (frames % 75) * rate + 75) / 150;
}

SheetResult ParseSheet(std::string_view text)
{
    SheetResult result;
    Sheet& sheet = result.sheet;
    auto fail = [&result](int line, const std::string& what) {
        result.ok = false;
        result.error = line > 0 ? At(line, what) : what;
        return result;
    };
    bool inTrack = false;
    bool trackHasStart = false;
    int lineNumber = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        LineReader reader(line);
        const std::string keyword = Upper(reader.Word());
        if (keyword.empty())
            continue;
        SheetTrack* track = inTrack ? &sheet.tracks.back() : nullptr;
        if (keyword == "FILE") {
            const std::string name = reader.FileName();
            if (name.empty())
                return fail(lineNumber, "FILE names no file");
            sheet.files.push_back({name, lineNumber});
        } else if (keyword == "TRACK") {
            if (track && !trackHasStart)
                return fail(track->line, "TRACK " + std::to_string(track->number) + " has no INDEX 01");
            if (sheet.files.empty())
                return fail(lineNumber, "TRACK before any FILE");
            std::uint64_t number = 0;
            const std::string word = reader.Word();
            if (!ParseNumber(word, 999, number))
                return fail(lineNumber, "TRACK needs a number, not \"" + word + "\"");
            SheetTrack next;
            next.number = static_cast<int>(number);
            next.line = lineNumber;
            sheet.tracks.push_back(next);
            inTrack = true;
            trackHasStart = false;
        } else if (keyword == "INDEX") {
            std::uint64_t number = 0;
            const std::string numberWord = reader.Word();
            const std::string timeWord = reader.Word();
            if (!ParseNumber(numberWord, 99, number))
                return fail(lineNumber, "INDEX needs a number, not \"" + numberWord + "\"");
            const auto time = ParseCdTime(timeWord);
            if (!time)
                return fail(lineNumber, "\"" + timeWord + "\" is not a time (MM:SS:FF, 75 frames a second)");
            if (!track)
                return fail(lineNumber, "INDEX outside a TRACK");
            if (number != 1)
                continue;  // INDEX 00 (the pregap) stays with the track before; later ones are marks inside
            if (trackHasStart)
                return fail(lineNumber, "a second INDEX 01 for track " + std::to_string(track->number));
            track->file = sheet.files.size() - 1;
            track->start = *time;
            track->startLine = lineNumber;
            trackHasStart = true;
            if (sheet.tracks.size() >= 2) {
                const SheetTrack& before = sheet.tracks[sheet.tracks.size() - 2];
                if (before.file == track->file && before.start >= track->start)
                    return fail(lineNumber, "INDEX 01 of track " + std::to_string(track->number) + " (" +
                                                FormatCdTime(track->start) + ") is not after that of track " +
                                                std::to_string(before.number) + " (" + FormatCdTime(before.start) +
                                                ")");
            }
        } else if (keyword == "TITLE") {
            (track ? track->title : sheet.title) = reader.Value();
        } else if (keyword == "PERFORMER") {
            (track ? track->performer : sheet.performer) = reader.Value();
        } else if (keyword == "SONGWRITER") {
            (track ? track->songwriter : sheet.songwriter) = reader.Value();
        } else if (keyword == "ISRC") {
            if (track)
                track->isrc = reader.Value();
        } else if (keyword == "REM") {
            const std::string key = Upper(reader.Word());
            const std::string value = reader.Value();
            if (key == "COMMENT")
                (track ? track->comment : sheet.comment) = value;
            else if (track)
                continue;  // other per-track remarks (replay gain, …) describe the album's file
            else if (key == "GENRE")
                sheet.genre = value;
            else if (key == "DATE")
                sheet.date = value;
            else if (key == "DISCNUMBER" || key == "TOTALDISCS") {
                std::uint64_t n = 0;
                if (ParseNumber(value, 999, n))
                    (key == "DISCNUMBER" ? sheet.discNumber : sheet.totalDiscs) = static_cast<int>(n);
            }
        }
        // CATALOG, FLAGS, PREGAP, POSTGAP, CDTEXTFILE and unknown commands
        // change nothing a split writes.
    }
    if (sheet.tracks.empty())
        return fail(0, "the sheet has no TRACK");
    if (!trackHasStart)
        return fail(sheet.tracks.back().line, "TRACK " + std::to_string(sheet.tracks.back().number) + " has no INDEX 01");
    for (std::size_t f = 0; f < sheet.files.size(); ++f) {
        bool used = false;
        for (const SheetTrack& t : sheet.tracks)
            used = used || t.file == f;
        if (!used)
            return fail(sheet.files[f].line, "FILE \"" + sheet.files[f].name + "\" holds no track's INDEX 01");
    }
    result.ok = true;
    return result;
}

}  // namespace cue
