/*
 * Builds track file names: field values and literal format text go through SafeNameText, and
 * FitName then trims the stem, caps the name at 255 bytes and guards device names.
 * MakeNamesDistinct renames case-insensitive repeats across a whole list. Byte limits count UTF-8
 * bytes, and each cut lands on a character boundary.
 */
#include "split/TrackNames.h"

#include <set>

namespace split {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Lowercases ASCII letters only; every other byte, including those of UTF-8 sequences, passes
// through unchanged.
std::string AsciiLower(std::string_view s)
{
    std::string l(s);
    for (char& c : l)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return l;
}

bool IsReservedDeviceName(std::string_view stem)
{
    // Windows reserves these with any extension: "nul.txt" is the device too.
    const std::string base = AsciiLower(stem.substr(0, stem.find('.')));
    static const std::set<std::string> reserved = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                   "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                   "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return reserved.count(base) > 0;
}

// The longest prefix of `text` within `bytes` that ends on a character boundary.
std::string CutOnCharacter(std::string text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) at the cut, so a character split by the
    // limit is dropped whole; text[bytes] exists because the text is longer than bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

void TrimEnd(std::string& stem)
{
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.pop_back();
}

}  // namespace

std::string SafeNameText(std::string_view text)
{
    std::string safe;
    for (const char c : text) {
        switch (c) {
        case '/': safe += "\xEF\xBC\x8F"; break;   // ／
        case '\\': safe += "\xEF\xBC\xBC"; break;  // ＼
        case ':': safe += "\xEF\xBC\x9A"; break;   // ：
        case '*': safe += "\xEF\xBC\x8A"; break;   // ＊
        case '?': safe += "\xEF\xBC\x9F"; break;   // ？
        case '"': safe += "\xEF\xBC\x82"; break;   // ＂
        case '<': safe += "\xEF\xBC\x9C"; break;   // ＜
        case '>': safe += "\xEF\xBC\x9E"; break;   // ＞
        case '|': safe += "\xEF\xBD\x9C"; break;   // ｜
        default:
            // The unsigned cast keeps bytes 0x80 and above, so UTF-8 text passes through
            // unchanged.
            safe += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
        }
    }
    return safe;
}

std::string FitName(std::string stem, std::string_view extension)
{
    while (!stem.empty() && stem.front() == ' ')
        stem.erase(0, 1);
    TrimEnd(stem);
    stem = CutOnCharacter(std::move(stem), kMaxNameBytes - extension.size());
    // Trimmed again because the cut can leave a dot or blank at the new end.
    TrimEnd(stem);
    if (stem.empty())
        stem = "_";
    if (IsReservedDeviceName(stem)) {
        // One byte more is cut so the appended '_' still fits, e.g. "CON" becomes "CON_.mp3".
        stem = CutOnCharacter(std::move(stem), kMaxNameBytes - extension.size() - 1);
        stem += '_';
    }
    return stem + std::string(extension);
}

std::string ExpandName(std::string_view format, const NameFields& fields)
{
    const std::pair<std::string_view, const std::string*> kFields[] = {
        {"{n}", &fields.number}, {"{title}", &fields.title}, {"{artist}", &fields.artist}, {"{album}", &fields.album}};
    std::string stem;
    std::size_t at = 0;
    while (at < format.size()) {
        bool replaced = false;
        for (const auto& [key, value] : kFields) {
            // Every key is tried at each position; text that matches none is copied one byte at a
            // time, so an unknown "{x}" survives as it is.
            if (format.substr(at, key.size()) == key) {
                stem += SafeNameText(*value);
                at += key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            stem += SafeNameText(format.substr(at++, 1));
    }
    // Example: "{n} - {title}" with number "03" and title "A/B" gives "03 - A／B.mp3".
    return FitName(std::move(stem), ".mp3");
}

void MakeNamesDistinct(std::vector<std::string>& names, std::string_view extension)
{
    std::set<std::string> taken;
    for (std::string& name : names) {
        // The first name of each case-insensitive spelling is kept as it is.
        if (taken.insert(AsciiLower(name)).second)
            continue;
        const std::string stem = name.substr(0, name.size() - extension.size());
        // Candidates are checked against every name so far, renamed ones included: a.mp3, a.mp3, a
        // (2).mp3 become a.mp3, a (2).mp3, a (2) (2).mp3.
        for (int n = 2;; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            // The stem is cut so that stem, suffix and extension together stay within 255 bytes.
            std::string candidate =
                CutOnCharacter(stem, kMaxNameBytes - extension.size() - suffix.size()) + suffix + std::string(extension);
            if (taken.insert(AsciiLower(candidate)).second) {
                name = std::move(candidate);
                break;
            }
        }
    }
}

}  // namespace split
