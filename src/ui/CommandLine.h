#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ui {

// What the window program's command line asks for, decided before any display
// is opened, so that --help and --version answer on a machine without one.
//
// Options of the program's own take two dashes: --help, --version, and "--",
// which ends them (`orvikta -- -name.mp3` opens a file whose name starts with
// a dash). Any other argument with two dashes is refused. Arguments with one
// dash are the toolkit's (-platform, -display …) and are passed on to it.
struct CommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    std::string refused;  // the argument refused, for Action::Refuse
    // argv[0] and every argument before "--", for the toolkit to take its own
    // from; it keeps pointers into the caller's argv.
    std::vector<char*> toolkitArgs;
    // The argument after "--", raw bytes; only the first is kept.
    std::optional<std::string> afterSeparator;
};

CommandLine ParseCommandLine(int argc, char** argv);

// The usage lines (for a refusal, on standard error) and the whole help
// (for --help, on standard output).
extern const char* const kWindowUsage;
extern const char* const kWindowHelp;

}  // namespace ui
