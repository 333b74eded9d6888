#pragma once

#include <string>
#include <string_view>

namespace cue {

// A sheet's bytes as UTF-8 text, and how they were read.
struct SheetText {
    std::string utf8;      // without a byte-order mark
    std::string encoding;  // the iconv name the bytes were read as ("UTF-8", "GB18030", …)
    bool detected = false; // guessed from the bytes, not declared (BOM) or named by the user
};

struct SheetTextResult {
    bool ok = false;
    SheetText text;
    std::string error;  // one line, when !ok
};

// Reads a sheet's bytes: a byte-order mark decides (UTF-8, UTF-16 LE/BE);
// otherwise valid UTF-8 is UTF-8; otherwise the encoding is guessed from the
// whole sheet (GB18030 for GBK, Big5, Shift_JIS, EUC-KR, Windows-1252, …).
// A non-empty `forcedEncoding` (an iconv name) overrides the BOM and the guess.
// The conversion is strict: bytes that are not valid in the encoding fail,
// with their offset, rather than turning into replacement characters.
SheetTextResult ReadSheetText(std::string_view bytes, const std::string& forcedEncoding = {});

}  // namespace cue
