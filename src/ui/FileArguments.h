#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace ui {

// Files handed to the program from outside the window: on the command line
// and dropped from a file manager. Paths stay raw bytes end to end, because a
// name from an old archive or a Windows disk is often GBK, not UTF-8, and any
// trip through QString would turn its bytes into U+FFFD.

// The file named by the first argument left after Qt took its own, or else
// by `afterSeparator` (the argument after "--"), made absolute against the
// working folder; nothing when there is neither. Later arguments are ignored.
std::optional<std::string> FileArgument(int argc, char** argv,
                                        const std::optional<std::string>& afterSeparator = std::nullopt);

// The local files of a text/uri-list, in order, as raw bytes: each file: URI
// on the local host, its path percent-decoded without any conversion.
// Comment lines, other schemes and other hosts are skipped.
std::vector<std::string> LocalFilesFromUriList(const QByteArray& uriList);

// True for an existing regular file (or a link to one) whose name ends in
// ".mp3", in any case.
bool IsMp3File(const std::string& path);

// A byte string for showing: UTF-8 where it is valid UTF-8; any stretch that
// is not (split at bytes below 0x40, which never occur inside a GBK or a
// UTF-8 character) is read as GBK.
QString DisplayText(const std::string& bytes);

}  // namespace ui
