#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace split {

// File names for split tracks that every file system people copy albums to
// accepts: FAT/exFAT, NTFS and Linux.

// What a `--name` format's fields stand for, for one track.
struct NameFields {
    std::string number;  // already padded ("03")
    std::string title, artist, album;
};

// The default layout: "{n} - {title}".
inline constexpr std::string_view kDefaultNameFormat = "{n} - {title}";

// `format` with {n}, {title}, {artist} and {album} replaced, made safe and
// given ".mp3". Unknown braces are kept as text.
std::string ExpandName(std::string_view format, const NameFields& fields);

// `text` with the characters those file systems refuse ('/', '\', ':', '*',
// '?', '"', '<', '>', '|') turned into their full-width forms, which keep a
// title readable, and control characters into '_'.
std::string SafeNameText(std::string_view text);

// `stem` + `extension` as a safe name: no trailing dots or blanks on the
// stem, a '_' after a reserved device name (CON, NUL, COM1, …), and at most
// 255 bytes, the stem cut on a UTF-8 character boundary, the extension kept.
std::string FitName(std::string stem, std::string_view extension);

// Makes names that differ only in letter case (which FAT and NTFS take for
// one name) different: a later one gets " (2)", " (3)", … before its
// extension, still within 255 bytes.
void MakeNamesDistinct(std::vector<std::string>& names, std::string_view extension);

}  // namespace split
