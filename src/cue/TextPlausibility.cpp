#include "cue/TextPlausibility.h"

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace cue {

namespace {

constexpr UChar32 kHanFirst = 0x4E00, kHanLast = 0x9FFF;
constexpr UChar32 kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;

// The ideographs and syllables people write every day, taken from the
// common planes of the East Asian standards: all of GB 2312 (simplified
// Chinese), level 1 of Big5 (traditional Chinese) and of JIS X 0208
// (Japanese), and the hangul of KS X 1001. A misreading lands on the rest
// of the 20,000 ideographs and 11,000 syllables far more often than on these.
struct CommonCharacters {
    std::vector<bool> han = std::vector<bool>(kHanLast - kHanFirst + 1);
    std::vector<bool> hangul = std::vector<bool>(kHangulLast - kHangulFirst + 1);
};

struct Plane {
    const char* encoding;
    unsigned firstLead, lastLead;
    std::initializer_list<std::pair<unsigned, unsigned>> trails;
    unsigned lastCode;  // lead << 8 | trail
};

void AddPlane(const Plane& plane, CommonCharacters& into)
{
    const iconv_t cd = ::iconv_open("UTF-32LE", plane.encoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (unsigned lead = plane.firstLead; lead <= plane.lastLead; ++lead) {
        for (const auto& [firstTrail, lastTrail] : plane.trails) {
            for (unsigned trail = firstTrail; trail <= lastTrail && (lead << 8 | trail) <= plane.lastCode; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unsigned char out[8] = {};
                char* from = in;
                char* to = reinterpret_cast<char*>(out);
                std::size_t inLeft = 2, outLeft = sizeof out;
                if (::iconv(cd, &from, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) {
                    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
                    continue;  // a code the standard leaves empty
                }
                const auto cp = static_cast<UChar32>(out[0] | out[1] << 8 | out[2] << 16);
                if (cp >= kHanFirst && cp <= kHanLast)
                    into.han[static_cast<std::size_t>(cp - kHanFirst)] = true;
                else if (cp >= kHangulFirst && cp <= kHangulLast)
                    into.hangul[static_cast<std::size_t>(cp - kHangulFirst)] = true;
            }
        }
    }
    ::iconv_close(cd);
}

const CommonCharacters& Common()
{
    static const CommonCharacters common = [] {
        CommonCharacters c;
        AddPlane({"GB2312", 0xB0, 0xF7, {{0xA1, 0xFE}}, 0xF7FE}, c);
        AddPlane({"BIG5", 0xA4, 0xC6, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xC67E}, c);
        AddPlane({"EUC-JP", 0xB0, 0xCF, {{0xA1, 0xFE}}, 0xCFD3}, c);
        AddPlane({"EUC-KR", 0xB0, 0xC8, {{0xA1, 0xFE}}, 0xC8FE}, c);
        return c;
    }();
    return common;
}

bool IsBlank(UChar32 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || u_isUWhiteSpace(c);
}

// Where Windows-1252 and its Latin neighbours put their characters.
bool IsWestern(UChar32 c)
{
    return (c >= 0x80 && c <= 0x2FF) || (c >= 0x2013 && c <= 0x203A) || c == 0x20AC || c == 0x2122;
}

bool IsEastAsian(UChar32 c)
{
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &error);
    return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
           script == USCRIPT_HANGUL || script == USCRIPT_BOPOMOFO;
}

bool IsOddIdeograph(UChar32 c)
{
    if (c >= kHanFirst && c <= kHanLast)
        return !Common().han[static_cast<std::size_t>(c - kHanFirst)];
    return c < 0x3005 || c > 0x3007;  // 々 〆 〇 are everyday marks; the extensions are not
}

bool IsCasedAlphabet(UScriptCode script)
{
    return script == USCRIPT_LATIN || script == USCRIPT_CYRILLIC || script == USCRIPT_GREEK;
}

UScriptCode ScriptOf(UChar32 c)
{
    UErrorCode error = U_ZERO_ERROR;
    return uscript_getScript(c, &error);
}

// Whether the word around `i` (its letters on either side) mixes the Latin,
// Cyrillic and Greek alphabets: no one writes "Zespуі", but Polish read as
// Windows-1251 does.
bool MixesAlphabets(const std::vector<UChar32>& text, std::size_t i)
{
    const UScriptCode own = ScriptOf(text[i]);
    if (!IsCasedAlphabet(own))
        return false;
    auto differs = [&](std::size_t k) {
        const UScriptCode other = ScriptOf(text[k]);
        return IsCasedAlphabet(other) && other != own;
    };
    for (std::size_t k = i; k-- > 0 && u_isalpha(text[k]);)
        if (differs(k))
            return true;
    for (std::size_t k = i + 1; k < text.size() && u_isalpha(text[k]); ++k)
        if (differs(k))
            return true;
    return false;
}

// Signs that stand between letters only in a misreading: currency signs,
// superscripts, fractions, spacing accents, § ¶ ¤ ¦ and №.
bool IsSymbolWordsAvoid(UChar32 c)
{
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const bool symbol = type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL || type == U_MATH_SYMBOL ||
                        type == U_OTHER_NUMBER;
    return (symbol && c < 0x300) || c == 0xA4 || c == 0xA6 || c == 0xA7 || c == 0xB6 || c == 0x2116;
}

// Whether text[from, to) has the letter case of a word or part of one
// ("żółć", "Żółć", "ŻÓŁĆ"), as accented letters in a row do in Central
// European words; bytes of East Asian text read as Western letters mix in
// signs and random case.
bool IsWordShaped(const std::vector<UChar32>& text, std::size_t from, std::size_t to)
{
    bool allUpper = true, restLower = true;
    for (std::size_t k = from; k < to; ++k) {
        if (!u_isupper(text[k]) && !u_islower(text[k]))
            return false;
        allUpper = allUpper && u_isupper(text[k]);
        restLower = restLower && (k == from || u_islower(text[k]));
    }
    return allUpper || restLower;
}

// A character of `text` at `i`, judged by itself and by its neighbours.
bool IsOdd(const std::vector<UChar32>& text, std::size_t i, std::size_t westernRun)
{
    const UChar32 c = text[i];
    const UChar32 before = i > 0 ? text[i - 1] : ' ';
    const UChar32 after = i + 1 < text.size() ? text[i + 1] : ' ';
    const auto type = static_cast<UCharCategory>(u_charType(c));
    if (type == U_PRIVATE_USE_CHAR || type == U_FORMAT_CHAR)
        return true;
    // Accented Latin letters come one or two at a time between plain ones;
    // East Asian text read byte by byte makes long runs of them.
    if (westernRun >= 4)
        return true;
    const UScriptCode script = ScriptOf(c);
    if (script == USCRIPT_HAN)
        return IsOddIdeograph(c);
    if (script == USCRIPT_HANGUL)
        return c < kHangulFirst || c > kHangulLast || !Common().hangul[static_cast<std::size_t>(c - kHangulFirst)];
    if (script == USCRIPT_KATAKANA && c >= 0xFF61 && c <= 0xFF9F)
        return true;  // half-width katakana: Shift_JIS single bytes, where double-byte text was meant
    if ((script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC) && (IsEastAsian(before) || IsEastAsian(after)))
        return true;
    if (c >= 0x2500 && c <= 0x257F)
        return true;  // box drawing
    // A capital straight after a small letter: random case is what bytes
    // of another script become in Windows-1251 or Windows-1252.
    if (u_isupper(c) && u_islower(before))
        return true;
    if (MixesAlphabets(text, i))
        return true;
    return IsSymbolWordsAvoid(c) && (u_isalpha(before) || u_isalpha(after));
}

}  // namespace

TextReading JudgeReading(std::string_view text)
{
    TextReading reading;
    std::vector<UChar32> chars;
    chars.reserve(text.size());
    // The text is what iconv wrote, so valid UTF-8.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        std::uint32_t c = more == 0 ? lead : lead & (0x3Fu >> more);
        for (std::size_t k = 1; k <= more && at + k < text.size(); ++k)
            c = c << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
        chars.push_back(static_cast<UChar32>(c));
        at += more + 1;
    }
    // The length of the run of Western characters each one stands in.
    std::vector<std::size_t> runs(chars.size());
    for (std::size_t i = 0; i < chars.size();) {
        std::size_t end = i;
        while (end < chars.size() && IsWestern(chars[end]) && !IsBlank(chars[end]))
            ++end;
        const std::size_t run = IsWordShaped(chars, i, end) ? 0 : end - i;
        for (std::size_t k = i; k < end; ++k)
            runs[k] = run;
        i = end == i ? i + 1 : end;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const UChar32 c = chars[i];
        if (c < 0x80 || IsBlank(c))
            continue;
        const auto type = static_cast<UCharCategory>(u_charType(c));
        if (type == U_UNASSIGNED || type == U_CONTROL_CHAR || type == U_SURROGATE ||
            u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT)) {
            reading.impossible = true;
            return reading;
        }
        ++reading.checked;
        if (IsOdd(chars, i, runs[i]))
            ++reading.odd;
    }
    return reading;
}

bool Plausible(const TextReading& reading)
{
    return !reading.impossible && reading.odd * 8 <= reading.checked;
}

}  // namespace cue
