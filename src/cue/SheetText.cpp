#include "cue/SheetText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <type_traits>
#include <iconv.h>
#include <memory>
#include <set>
#include <uchardet/uchardet.h>
#include <vector>

#include "cue/TextPlausibility.h"

namespace cue {

namespace {

bool ValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + more >= s.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The iconv name to read a guessed charset with: GBK and GB2312 text is read
// as GB18030 (their superset), Shift_JIS and EUC-KR as the Windows code pages
// that extend them, as the tools that write such sheets do.
std::string IconvNameFor(const std::string& guessed)
{
    std::string upper;
    for (const char c : guessed)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "GB18030" || upper == "GBK" || upper == "GB2312" || upper == "HZ-GB-2312" || upper == "EUC-CN")
        return "GB18030";
    if (upper == "SHIFT_JIS" || upper == "SJIS" || upper == "WINDOWS-31J")
        return "CP932";
    if (upper == "EUC-KR" || upper == "UHC")
        return "CP949";
    // Within the Latin alphabets the guess is unreliable: a French or Spanish
    // sheet comes back as Nordic or Celtic ISO-8859 and would read as
    // "Įa va". Sheets in those alphabets are written by Windows tools in
    // Windows-1252, so that is what they are read as; Cyrillic, Greek,
    // Central European and other guesses are kept.
    static const std::set<std::string> latinLookalikes = {
        "ASCII",       "ISO-8859-1",  "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-9", "ISO-8859-10",
        "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "WINDOWS-1257"};
    if (latinLookalikes.count(upper))
        return "WINDOWS-1252";
    return upper;
}

// UTF-16 without a byte-order mark, by its zero bytes: a sheet's commands,
// numbers and quotes are ASCII, which UTF-16 writes beside a zero byte (after
// it in little-endian order), and no other text a sheet comes in has zero
// bytes at all. "" when the bytes do not read as either.
std::string Utf16WithoutMark(std::string_view bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.find('\0') == std::string_view::npos)
        return {};
    const std::size_t looked = std::min<std::size_t>(bytes.size(), 8192);
    std::size_t zeroFirst = 0, zeroSecond = 0;
    for (std::size_t i = 0; i + 1 < looked; i += 2) {
        zeroFirst += bytes[i] == '\0';
        zeroSecond += bytes[i + 1] == '\0';
    }
    const std::size_t pairs = looked / 2;
    if (zeroSecond * 4 >= pairs && zeroFirst * 8 <= zeroSecond)
        return "UTF-16LE";
    if (zeroFirst * 4 >= pairs && zeroSecond * 8 <= zeroFirst)
        return "UTF-16BE";
    return {};
}

std::string Guess(std::string_view bytes)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                        uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? name : "";
}

SheetTextResult Convert(std::string_view bytes, const std::string& from, bool detected)
{
    const iconv_t cd = ::iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return platform::Fail("cannot read text in the encoding " + from);
    std::string out;
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    const int err = errno;
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) {
        const std::size_t at = bytes.size() - inLeft;
        return platform::Fail(std::string("the sheet is not valid ") + from + " text at byte " + std::to_string(at) +
                              (err == EINVAL ? " (it ends inside a character)" : "") +
                              (detected ? "; name its encoding with --cue-encoding" : ""));
    }
    out.resize(out.size() - toLeft);
    // A byte-order mark inside (UTF-16 read as such keeps it) is not text.
    if (out.compare(0, 3, "\xEF\xBB\xBF") == 0)
        out.erase(0, 3);
    SheetText text;
    text.utf8 = std::move(out);
    text.encoding = from;
    text.detected = detected;
    return text;
}

// The encodings a sheet without a mark is tried in when the detector names
// none, or names one its bytes do not read plausibly in: this program's
// users' sheets are mostly Chinese, then Taiwanese and Hong Kong, Japanese
// and Korean ones, then Western and Cyrillic.
const char* const kUsualEncodings[] = {"GB18030", "BIG5", "CP932", "CP949", "WINDOWS-1252", "WINDOWS-1251"};

bool IsCentralEuropean(const std::string& encoding)
{
    return encoding == "WINDOWS-1250" || encoding == "ISO-8859-2";
}

// The order to try encodings in, from the detector's answer. Its guess
// comes first, except EUC-JP: GBK text with kana has the same bytes as
// EUC-JP's kana and far more often comes from this program's users' tools,
// so GB18030 is tried before it.
std::vector<std::string> CandidateOrder(const std::string& detected)
{
    std::vector<std::string> order;
    auto add = [&order](const std::string& name) {
        if (!name.empty() && std::find(order.begin(), order.end(), name) == order.end())
            order.push_back(name);
    };
    const std::string guess = detected.empty() ? "" : IconvNameFor(detected);
    if (guess == "EUC-JP")
        add("GB18030");
    add(guess);
    if (IsCentralEuropean(guess)) {
        add("WINDOWS-1250");
        add("ISO-8859-2");
        add("WINDOWS-1252");
    }
    for (const char* name : kUsualEncodings)
        add(name);
    return order;
}

struct Reading {
    std::string encoding;
    std::string utf8;
    TextReading judged;
};

// Of the Central European readings and the Western one, the one with fewest
// odd characters; on a tie the detector's, unless the Western reading is the
// very same text (a British sheet whose only special character is a curly
// apostrophe reads the same in both, and is called what it is).
const Reading* BestLatin(const std::vector<Reading>& readings)
{
    const Reading* best = nullptr;
    const Reading* western = nullptr;
    for (const Reading& r : readings) {
        if (r.encoding == "WINDOWS-1252")
            western = &r;
        if ((IsCentralEuropean(r.encoding) || r.encoding == "WINDOWS-1252") && (!best || r.judged.odd < best->judged.odd))
            best = &r;
    }
    if (best && western && western->utf8 == best->utf8)
        return western;
    return best;
}

SheetTextResult Chosen(const Reading& reading, bool doubtful)
{
    SheetText text;
    text.utf8 = reading.utf8;
    text.encoding = reading.encoding;
    text.detected = true;
    text.doubtful = doubtful;
    return text;
}

// Reads a sheet whose bytes say nothing of their encoding: each candidate in
// order, strictly; the first plausible reading wins; when none is, the one
// with the fewest odd characters, marked as doubtful.
SheetTextResult ReadGuessed(std::string_view bytes)
{
    const std::string detected = Guess(bytes);
    std::vector<Reading> readings;
    for (const std::string& encoding : CandidateOrder(detected)) {
        SheetTextResult converted = Convert(bytes, encoding, true);
        if (!converted)
            continue;
        const TextReading judged = JudgeReading(converted->utf8);
        if (!judged.impossible)
            readings.push_back({encoding, std::move(converted->utf8), judged});
    }
    if (readings.empty())
        return platform::Fail(
            std::string("cannot tell the sheet's text encoding; name it with --cue-encoding (e.g. GB18030, BIG5, CP932)"));
    if (IsCentralEuropean(IconvNameFor(detected))) {
        if (const Reading* latin = BestLatin(readings); latin && Plausible(latin->judged))
            return Chosen(*latin, false);
    }
    for (const Reading& r : readings) {
        if (Plausible(r.judged))
            return Chosen(r, false);
    }
    const Reading* least = &readings.front();
    for (const Reading& r : readings) {
        // Fewer odd characters for each one checked (cross-multiplied).
        if (r.judged.odd * least->judged.checked < least->judged.odd * r.judged.checked)
            least = &r;
    }
    return Chosen(*least, true);
}

}  // namespace

SheetTextResult ReadSheetText(std::string_view bytes, const std::string& forcedEncoding)
{
    if (!forcedEncoding.empty())
        return Convert(bytes, forcedEncoding, false);
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return Convert(bytes.substr(3), "UTF-8", false);
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return Convert(bytes.substr(2), "UTF-16LE", false);
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return Convert(bytes.substr(2), "UTF-16BE", false);
    if (const std::string utf16 = Utf16WithoutMark(bytes); !utf16.empty())
        return Convert(bytes, utf16, true);
    if (ValidUtf8(bytes))
        return Convert(bytes, "UTF-8", false);
    return ReadGuessed(bytes);
}

}  // namespace cue
