/*
 * Turns an undo record into one line of blank-separated key=value words and back, and reads the
 * older three-part record as well. FormatUndoRecord writes steps with its sign, fields in decimal,
 * the CRC as four hex digits, the LAME bytes as lowercase hex and the kept fields as
 * distance:value pairs. ParseUndoRecord needs steps, fields and crc, and refuses the whole record
 * when any part it finds is malformed. Both parsers share Number, so both accept a leading '+'.
 */
#include "gain/UndoRecord.h"

#include <charconv>
#include <cstdio>

namespace gain {

namespace {

// "key=value" words, separated by blanks.
std::optional<std::string_view> Field(std::string_view text, std::string_view key)
{
    // A word matches only when the key is followed at once by '='. "stepsX=1" does not match
    // "steps", and the first matching word wins. "steps=" gives an empty value, which Number then
    // refuses.
    std::size_t at = 0;
    while (at < text.size()) {
        // find gives npos after the last blank, so min lets the last word run to the end of the
        // text.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        // Moving past the blank ends the loop once end is text.size(). Doubled blanks make empty
        // words, which match no key.
        at = end + 1;
    }
    return std::nullopt;
}

// The leading '+' is dropped here because std::from_chars does not take one, and FormatUndoRecord
// writes steps with "%+d". The whole text must be used up ("12x" fails), and a value too big for T
// fails through ec.
template <typename T>
bool Number(std::string_view text, T& out, int base = 10)
{
    if (text.empty())
        return false;
    if (text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Only lowercase is taken, as FormatUndoRecord writes it: an uppercase digit gives -1, and the
// record is refused.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string FormatUndoRecord(const UndoRecord& r)
{
    char head[96];
    // For example, steps 2, fields 900 and CRC 0x0a1f give "steps=+2 fields=900 crc=0a1f".
    std::snprintf(head, sizeof head, "steps=%+d fields=%llu crc=%04x", r.steps,
                  static_cast<unsigned long long>(r.fields), unsigned(r.audioCrc));
    std::string text = head;
    if (r.lameTag) {
        static const char digits[] = "0123456789abcdef";
        text += " lame=";
        for (unsigned char b : *r.lameTag) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
    }
    if (!r.kept.empty()) {
        // Each index as the distance from the one before: short where
        // clamped fields come in runs (a stretch of silence).
        text += " kept=";
        // Kept indices 5, 6 and 40 are written as "kept=5:v,1:v,34:v"; the first is measured from
        // 0.
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i < r.kept.size(); ++i) {
            if (i > 0)
                text += ',';
            text += std::to_string(r.kept[i].first - previous) + ':' + std::to_string(r.kept[i].second);
            previous = r.kept[i].first;
        }
    }
    return text;
}

std::optional<UndoRecord> ParseUndoRecord(std::string_view text)
{
    UndoRecord r;
    const auto steps = Field(text, "steps");
    const auto fields = Field(text, "fields");
    const auto crc = Field(text, "crc");
    // The CRC is read in base 16 into a 16-bit field, so more than four significant hex digits
    // overflow and fail.
    if (!steps || !fields || !crc || !Number(*steps, r.steps) || !Number(*fields, r.fields) ||
        !Number(*crc, r.audioCrc, 16))
        return std::nullopt;
    if (const auto lame = Field(text, "lame")) {
        // 36 bytes at two hex digits each make 72 characters.
        if (lame->size() != 72)
            return std::nullopt;
        std::array<unsigned char, 36> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int hi = HexDigit((*lame)[2 * i]), lo = HexDigit((*lame)[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        r.lameTag = bytes;
    }
    if (const auto kept = Field(text, "kept")) {
        std::uint64_t index = 0;
        std::size_t at = 0;
        // Using <= means an empty value or a trailing comma yields an empty item, which has no
        // colon and refuses the record. After the last item, at becomes size + 1 and the loop
        // ends.
        while (at <= kept->size()) {
            const std::size_t end = std::min(kept->find(',', at), kept->size());
            const std::string_view item = kept->substr(at, end - at);
            const std::size_t colon = item.find(':');
            std::uint64_t delta = 0;
            unsigned value = 0;
            if (colon == std::string_view::npos || !Number(item.substr(0, colon), delta) ||
                !Number(item.substr(colon + 1), value) || value > 255 || (!r.kept.empty() && delta == 0))
                return std::nullopt;
            index += delta;
            // Every kept index must name one of the stream's fields.
            if (index >= r.fields)
                return std::nullopt;
            r.kept.emplace_back(index, static_cast<std::uint8_t>(value));
            at = end + 1;
        }
    }
    return r;
}

std::optional<LegacyUndo> ParseLegacyUndo(std::string_view text)
{
    // Three comma-separated parts: signed left and right steps, then N or W.
    LegacyUndo undo;
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view mode = text.substr(second + 1);
    // "+003,-002,W" gives left 3, right -2 and wrap. A text without two commas has failed already,
    // because second is npos then.
    if (!Number(text.substr(0, first), undo.left) || !Number(text.substr(first + 1, second - first - 1), undo.right) ||
        (mode != "N" && mode != "W"))
        return std::nullopt;
    if (undo.left < -255 || undo.left > 255 || undo.right < -255 || undo.right > 255)
        return std::nullopt;
    undo.wrap = mode == "W";
    return undo;
}

}  // namespace gain
