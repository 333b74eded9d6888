#pragma once

#include <string_view>
#include <vector>

// The command line's whole-file loudness modes: --gain, --undo-gain (and,
// with the loudness map, --normalize and --replaygain).

// True when `args` (without the program name) ask for one of them.
bool IsGainCommand(const std::vector<std::string_view>& args);

// Runs it: 0 on success, 1 when refused or failed (one line on standard
// error, nothing written or replaced), 2 for a wrong call (after printing
// `usage`).
int RunGainCommand(const std::vector<std::string_view>& args, int (*usage)());
