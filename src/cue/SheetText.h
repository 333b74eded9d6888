#pragma once

#include <string>
#include <string_view>

#include "platform/Outcome.h"

namespace cue {

// A sheet's bytes as UTF-8 text, and how they were read.
struct SheetText {
    std::string utf8;      // without a byte-order mark
    std::string encoding;  // the iconv name the bytes were read as ("UTF-8", "GB18030", …)
    bool detected = false; // guessed from the bytes, not declared (BOM) or named by the user
    bool doubtful = false; // guessed, and no encoding read the sheet as plausible text
};

// The text, or why it could not be read (one line).
using SheetTextResult = platform::Outcome<SheetText, std::string>;

// Reads a sheet's bytes: a byte-order mark decides (UTF-8, UTF-16 LE/BE);
// otherwise UTF-16 is told by its zero bytes, and valid UTF-8 is UTF-8.
// Otherwise the encoding is guessed: libuchardet's answer for the whole
// sheet is tried first, then GB18030, Big5, CP932, CP949, Windows-1252 and
// Windows-1251, and the first that reads the whole sheet as plausible text
// (see TextPlausibility.h) is taken. A Central European guess is weighed
// against Windows-1252, and an EUC-JP guess comes after GB18030. When no
// reading is plausible, the least odd one is taken and marked doubtful.
// A non-empty `forcedEncoding` (an iconv name) overrides the BOM and the guess.
// The conversion is strict: bytes that are not valid in the encoding fail,
// with their offset, rather than turning into replacement characters.
SheetTextResult ReadSheetText(std::string_view bytes, const std::string& forcedEncoding = {});

}  // namespace cue
