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
            return QuotedToLastQuote();
        return std::string(TakeRest());
    }

    // A FILE line's name: quoted, or every word but the last (the type).
    std::string FileName()
    {
        if (StartsQuoted())
            return QuotedToLastQuote();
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
    // A quoted value runs to the last quote on the line, as rippers write
    // and players read it: the quotes inside (12" Version) are the title's.
    // Without a closing quote it runs to the end of the line.
    std::string QuotedToLastQuote()
    {
        const std::size_t close = m_rest.rfind('"');
        const std::string value(close == 0 ? m_rest.substr(1) : m_rest.substr(1, close - 1));
        m_rest.remove_prefix(close == 0 ? m_rest.size() : close + 1);
        return value;
    }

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

// A sample count: up to 18 digits (ten hours at 48 kHz take 10).
bool ParseSampleNumber(const std::string& s, std::uint64_t& value)
{
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(s);
    return true;
}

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

namespace {

// Reads a sheet line by line into a Sheet, one member function a command.
class SheetParser {
public:
    SheetResult Parse(std::string_view text);

private:
    // Each returns an error ("line N: …") or "" to go on.
    std::string OnFile(LineReader& reader);
    std::string OnTrack(LineReader& reader);
    std::string OnIndex(LineReader& reader);
    void OnRem(LineReader& reader);
    std::string Finish();
    std::string CloseTrack();

    SheetTrack* AudioTrack() { return m_inAudio ? &m_sheet.tracks.back() : nullptr; }

    // A data track: what its lines describe is read and dropped, but where
    // its first INDEX lies bounds the audio before it.
    struct DataTrack {
        bool open = false;
        bool started = false;
    };

    Sheet m_sheet;
    int m_line = 0;
    bool m_inAudio = false;
    bool m_audioHasStart = false;
    DataTrack m_data;
    SheetTrack m_dropped;                   // the fields of a data track
    std::vector<bool> m_fileHasIndex;       // any track's INDEX lies in the FILE
    std::vector<std::string> m_dataTypes;   // the types of the skipped tracks, for the refusal
};

std::string SheetParser::OnFile(LineReader& reader)
{
    const std::string name = reader.FileName();
    if (name.empty())
        return At(m_line, "FILE names no file");
    m_sheet.files.push_back({name, m_line, false, {}});
    m_fileHasIndex.push_back(false);
    return {};
}

std::string SheetParser::CloseTrack()
{
    if (m_inAudio && !m_audioHasStart) {
        const SheetTrack& track = m_sheet.tracks.back();
        return At(track.line, "TRACK " + std::to_string(track.number) + " has no INDEX 01");
    }
    m_inAudio = false;
    m_data = {};
    return {};
}

std::string SheetParser::OnTrack(LineReader& reader)
{
    if (std::string error = CloseTrack(); !error.empty())
        return error;
    if (m_sheet.files.empty())
        return At(m_line, "TRACK before any FILE");
    std::uint64_t number = 0;
    const std::string word = reader.Word();
    if (!ParseNumber(word, 999, number))
        return At(m_line, "TRACK needs a number, not \"" + word + "\"");
    // A missing type is taken for AUDIO, as lenient players do.
    const std::string type = reader.Word();
    if (!type.empty() && Upper(type) != "AUDIO") {
        m_sheet.skipped.push_back(At(m_line, "track " + std::to_string(number) + " is a data track (" + type +
                                                 "), not audio; skipped"));
        m_dataTypes.push_back(type);
        m_data.open = true;
        m_dropped = {};
        return {};
    }
    SheetTrack next;
    next.number = static_cast<int>(number);
    next.line = m_line;
    m_sheet.tracks.push_back(next);
    m_inAudio = true;
    m_audioHasStart = false;
    return {};
}

std::string SheetParser::OnIndex(LineReader& reader)
{
    std::uint64_t number = 0;
    const std::string numberWord = reader.Word();
    const std::string timeWord = reader.Word();
    if (!ParseNumber(numberWord, 99, number))
        return At(m_line, "INDEX needs a number, not \"" + numberWord + "\"");
    const auto time = ParseCdTime(timeWord);
    if (!time)
        return At(m_line, "\"" + timeWord + "\" is not a time (MM:SS:FF, 75 frames a second)");
    if (!m_inAudio && !m_data.open)
        return At(m_line, "INDEX outside a TRACK");
    m_fileHasIndex.back() = true;
    if (m_data.open) {
        if (!m_data.started)
            m_sheet.files.back().dataStarts.push_back(*time);
        m_data.started = true;
        return {};
    }
    if (number != 1)
        return {};  // INDEX 00 (the pregap) stays with the track before; later ones are marks inside
    SheetTrack& track = m_sheet.tracks.back();
    if (m_audioHasStart)
        return At(m_line, "a second INDEX 01 for track " + std::to_string(track.number));
    track.file = m_sheet.files.size() - 1;
    track.start = *time;
    track.startLine = m_line;
    m_audioHasStart = true;
    m_sheet.files.back().holdsAudio = true;
    if (m_sheet.tracks.size() >= 2) {
        const SheetTrack& before = m_sheet.tracks[m_sheet.tracks.size() - 2];
        if (before.file == track.file && before.start >= track.start)
            return At(m_line, "INDEX 01 of track " + std::to_string(track.number) + " (" + FormatCdTime(track.start) +
                                  ") is not after that of track " + std::to_string(before.number) + " (" +
                                  FormatCdTime(before.start) + ")");
    }
    return {};
}

void SheetParser::OnRem(LineReader& reader)
{
    SheetTrack* track = AudioTrack();
    const std::string key = Upper(reader.Word());
    const std::string value = reader.Value();
    if (m_data.open)
        return;
    if (key == "COMMENT") {
        (track ? track->comment : m_sheet.comment) = value;
    } else if (key == "COMPOSER") {
        // Some taggers write the composer here rather than as SONGWRITER.
        std::string& writer = track ? track->songwriter : m_sheet.songwriter;
        if (writer.empty())
            writer = value;
    } else if (key == "START_SAMPLE" && track) {
        std::uint64_t sample = 0;
        if (ParseSampleNumber(value, sample))
            track->startSample = sample;
    } else if (track) {
        return;  // other per-track remarks (replay gain, …) describe the album's file
    } else if (key == "GENRE") {
        m_sheet.genre = value;
    } else if (key == "DATE") {
        m_sheet.date = value;
    } else if (key == "DISCNUMBER" || key == "TOTALDISCS") {
        // "REM DISCNUMBER 2/3" also gives the count.
        const std::size_t slash = key == "DISCNUMBER" ? value.find('/') : std::string::npos;
        std::uint64_t n = 0;
        if (ParseNumber(value.substr(0, slash), 999, n))
            (key == "DISCNUMBER" ? m_sheet.discNumber : m_sheet.totalDiscs) = static_cast<int>(n);
        if (slash != std::string::npos && ParseNumber(value.substr(slash + 1), 999, n) && m_sheet.totalDiscs == 0)
            m_sheet.totalDiscs = static_cast<int>(n);
    }
}

std::string SheetParser::Finish()
{
    if (std::string error = CloseTrack(); !error.empty())
        return error;
    if (m_sheet.tracks.empty() && m_dataTypes.empty())
        return "the sheet has no TRACK";
    if (m_sheet.tracks.empty())
        return "the sheet has no audio track, only data (" + m_dataTypes.front() + "): nothing to split";
    for (std::size_t f = 0; f < m_sheet.files.size(); ++f) {
        const SheetFile& file = m_sheet.files[f];
        if (!m_fileHasIndex[f])
            return At(file.line, "FILE \"" + file.name + "\" holds no track's INDEX 01");
        if (!file.holdsAudio && file.dataStarts.empty())
            m_sheet.skipped.push_back(At(file.line, "FILE \"" + file.name +
                                                        "\" holds only a pregap, no track's INDEX 01; skipped"));
    }
    return {};
}

SheetResult SheetParser::Parse(std::string_view text)
{
    std::string error;
    for (std::size_t from = 0; from <= text.size() && error.empty();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++m_line;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        LineReader reader(line);
        const std::string keyword = Upper(reader.Word());
        SheetTrack* track = m_data.open ? &m_dropped : AudioTrack();
        if (keyword == "FILE")
            error = OnFile(reader);
        else if (keyword == "TRACK")
            error = OnTrack(reader);
        else if (keyword == "INDEX")
            error = OnIndex(reader);
        else if (keyword == "TITLE")
            (track ? track->title : m_sheet.title) = reader.Value();
        else if (keyword == "PERFORMER")
            (track ? track->performer : m_sheet.performer) = reader.Value();
        else if (keyword == "SONGWRITER")
            (track ? track->songwriter : m_sheet.songwriter) = reader.Value();
        else if (keyword == "ISRC" && track)
            track->isrc = reader.Value();
        else if (keyword == "REM")
            OnRem(reader);
        // CATALOG, FLAGS, PREGAP, POSTGAP, CDTEXTFILE and unknown commands
        // change nothing a split writes.
    }
    if (error.empty())
        error = Finish();
    if (!error.empty())
        return platform::Fail(std::move(error));
    return std::move(m_sheet);
}

}  // namespace

SheetResult ParseSheet(std::string_view text)
{
    return SheetParser().Parse(text);
}

}  // namespace cue
