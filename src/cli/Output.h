#pragma once

#include <string>

namespace cli {

// How orvikta-cut speaks: results on standard output, one line each;
// everything else on standard error, each line starting with the program's
// name.

inline constexpr const char* kProgramName = "orvikta-cut";

// "orvikta-cut: LINE" on standard error.
void Say(const std::string& line);

// Says why a run is refused and returns its status, 1.
int Refuse(const std::string& why);

// Text from a file (a sheet's titles) as it may be shown on a terminal: its
// control characters, escape sequences among them, stand out as '?'
// instead of acting.
std::string Printable(std::string text);

// Flushes and closes standard output. A full disk or a closed pipe there
// fails the run (1, unless it failed already) with the reason on standard
// error, so that a script never takes a lost line for success.
int CloseStdout(int status);

}  // namespace cli
