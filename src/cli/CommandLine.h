#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/OptionSets.h"

namespace cli {

// The command line as a table of modes. A mode is chosen by its option
// (--exact, --cue SHEET, …; the plain cut has none), takes the option sets
// its row names and a fixed list of values after the options, and is run
// with what was parsed. The parser (CLI11) knows every option once, with
// its help; the usage and --help are made from the same rows.
//
// Exit statuses: a mode's run returns 0 (done) or 1 (refused); a wrong call
// is 2: the usage on standard error, or one line where the call is right in
// shape but an option's value is not (a fade that is not seconds, an option
// of another mode).

// A word after the options, named as the usage shows it.
struct Value {
    const char* name;
    // A time of the plain cut reads an empty box as 0, as the window does;
    // a file or folder must be named.
    bool mayBeEmpty = false;
    // One or more words (files to change in place, an album's tracks); the
    // last value of a row only, whose run says which counts it takes.
    bool repeats = false;
};

struct Call {
    std::string optionValue;          // the mode option's own value (--cue SHEET), or ""
    std::vector<std::string> values;  // as many as the mode's row names (or more, for a repeating last one)
    Options options;                  // only the mode's sets can have been given
    // A joining mode's option given with this mode (--gain with --exact),
    // and that option's value; both "" when none was.
    std::string joinedOption;
    std::string joinedValue;
};

struct Mode {
    std::string option;                  // "" for the mode without an option (the plain cut)
    std::string optionValue;             // the name of what the option takes ("SHEET"), or ""
    std::vector<Value> values;
    std::vector<const OptionSet*> sets;
    // What --help says of the mode, wrapped to fit 80 columns beside the
    // option (65 columns; the plain cut's, which opens the help, 80).
    const char* help;
    std::function<int(const Call&)> run;
    // The mode's option may also come with the option of a mode that takes
    // this mode's first set, which then runs with it (Call::joinedOption,
    // joinedValue): --gain DB on a cut, the cut at the new level. Alone, it
    // chooses this mode.
    bool joins = false;
};

struct Program {
    const char* version;
    std::span<const Mode> modes;
    const char* closing;  // the last paragraph of --help
};

// An option's value that is wrong although the call's shape is right; the
// message is one line, without the program's name. Option sets throw it
// from their options' callbacks.
struct WrongValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments (without argv[0]) and runs the mode they choose.
int Run(const Program& program, const std::vector<std::string>& args);

}  // namespace cli
