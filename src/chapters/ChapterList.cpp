/*
 * Turns a plain-text chapter list into chapters in two steps. ParseTimeList reads each line's
 * leading time with Digits and LeadingTime and its title with TitleAfter, and stops at the first
 * bad line with an error that names and quotes it. ChaptersFromList checks that the starts rise
 * and lie before the song's end, then ends each chapter at the next start. Each result's ok flag
 * is set only when it has no error.
 */
#include "chapters/ChapterList.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/Format.h"

namespace chapters {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The digits at `at` as a number (at most 9 of them), moving `at` past them.
std::optional<std::uint64_t> Digits(std::string_view text, std::size_t& at, std::size_t maxDigits = 9)
{
    const std::size_t from = at;
    std::uint64_t value = 0;
    while (at < text.size() && IsDigit(text[at]) && at - from < maxDigits)
        value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    // An empty run and a run longer than maxDigits are both refused, so a part stays below 10^9
    // and the millisecond sum cannot overflow 64 bits.
    if (at == from || (at < text.size() && IsDigit(text[at])))
        return std::nullopt;
    return value;
}

// "[H:]MM:SS[.mmm]" at the start of `text`, in milliseconds; `at` is left
// after it.
std::optional<std::uint64_t> LeadingTime(std::string_view text, std::size_t& at)
{
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    for (;;) {
        const auto part = Digits(text, at);
        if (!part)
            return std::nullopt;
        parts[count++] = *part;
        // At most three parts are read; a further colon stays after the time and makes the caller
        // refuse the line.
        if (count == 3 || at >= text.size() || text[at] != ':')
            break;
        ++at;
    }
    if (count < 2)
        return std::nullopt;
    // With two parts, minutes may pass 59: "75:30" gives 4530000 ms.
    const std::uint64_t hours = count == 3 ? parts[0] : 0;
    const std::uint64_t minutes = parts[count - 2];
    const std::uint64_t seconds = parts[count - 1];
    if (seconds >= 60 || (count == 3 && minutes >= 60))
        return std::nullopt;
    std::uint64_t ms = ((hours * 60 + minutes) * 60 + seconds) * 1000;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t from = at;
        const auto fraction = Digits(text, at, 3);
        if (!fraction)
            return std::nullopt;
        // The fraction is scaled by its digit count: ".5" is 500 ms, ".05" 50 and ".005" 5; a
        // fourth digit refuses the time.
        ms += *fraction * (at - from == 1 ? 100 : at - from == 2 ? 10 : 1);
    }
    return ms;
}

// The start of a line as a message quotes it: at most 60 bytes, not cutting a character.
std::string Quoted(std::string_view line)
{
    std::size_t size = std::min<std::size_t>(line.size(), 60);
    // Backs off over UTF-8 continuation bytes (10xxxxxx), so the cut falls at the start of a
    // character.
    while (size > 0 && size < line.size() && (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80)
        --size;
    return "\"" + std::string(line.substr(0, size)) + (size < line.size() ? "...\"" : "\"");
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The title after the time, without a leading dash ("-", "–", "—") set off by a blank.
std::string TitleAfter(std::string_view rest)
{
    rest = Trimmed(rest);
    // A dash counts only when a blank or the end of the text follows it, so "-ish" keeps its
    // hyphen.
    for (const std::string_view dash : {"-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
        if (rest.substr(0, dash.size()) == dash &&
            (rest.size() == dash.size() || IsBlank(rest[dash.size()]))) {
            rest = Trimmed(rest.substr(dash.size()));
            break;
        }
    }
    return std::string(rest);
}

}  // namespace

ListResult ParseTimeList(std::string_view utf8)
{
    ListResult result;
    int number = 0;
    while (!utf8.empty()) {
        const std::size_t newline = utf8.find('\n');
        std::string_view line = utf8.substr(0, newline);
        // The last line may lack a newline; then the whole rest is consumed.
        utf8.remove_prefix(newline == std::string_view::npos ? utf8.size() : newline + 1);
        // Blank lines are counted too, so numbers match the text.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty())
            continue;
        std::size_t at = 0;
        const auto ms = LeadingTime(line, at);
        // The time must be followed by a blank or end the line: "1:00Intro" is refused.
        if (!ms || (at < line.size() && !IsBlank(line[at]))) {
            result.error = "line " + std::to_string(number) + ": " + Quoted(line) +
                           " is not a chapter line ([H:]MM:SS[.mmm] Title)";
            return result;
        }
        // Parsing allows up to 999999999 hours, so the 32-bit limit of about 49.7 days is checked
        // here.
        if (*ms > std::numeric_limits<std::uint32_t>::max()) {
            result.error = "line " + std::to_string(number) + ": " + std::string(line.substr(0, at)) +
                           " is later than a chapter can start (ID3v2 counts 32-bit milliseconds)";
            return result;
        }
        result.chapters.push_back({static_cast<std::uint32_t>(*ms), TitleAfter(line.substr(at)), number});
    }
    result.ok = true;
    return result;
}

ChaptersResult ChaptersFromList(const std::vector<ListedChapter>& listed, std::uint64_t lengthMs)
{
    ChaptersResult result;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedChapter& entry = listed[i];
        const std::string at = "line " + std::to_string(entry.line) + ": ";
        // An equal start is refused too, since it would leave the chapter before it with no
        // length.
        if (i > 0 && entry.startMs <= listed[i - 1].startMs) {
            result.error = at + platform::ClockText(entry.startMs, 1000) + " is not after the chapter before it (" +
                           platform::ClockText(listed[i - 1].startMs, 1000) + ", line " + std::to_string(listed[i - 1].line) + ")";
            return result;
        }
        if (entry.startMs >= lengthMs) {
            result.error = at + platform::ClockText(entry.startMs, 1000) + " is not before the end of the song (" + platform::ClockText(lengthMs, 1000) + ")";
            return result;
        }
        Chapter chapter;
        // IDs follow the list index, so they are unique within one call.
        chapter.id = "ch" + std::to_string(i);
        chapter.startMs = entry.startMs;
        // The last chapter ends at the song's length, held to 32 bits as ID3v2 times are.
        chapter.endMs = i + 1 < listed.size() ? listed[i + 1].startMs
                                              : static_cast<std::uint32_t>(
                                                    std::min<std::uint64_t>(lengthMs, std::numeric_limits<std::uint32_t>::max()));
        chapter.title = entry.title;
        result.chapters.push_back(std::move(chapter));
    }
    result.ok = true;
    return result;
}

}  // namespace chapters
