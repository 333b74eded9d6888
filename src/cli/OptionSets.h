#pragma once

#include <string>

#include "fade/FadeCut.h"

namespace CLI {
class App;
}

namespace cli {

// Options in sets that modes share: a mode's row names the sets it takes,
// and an option of a set the chosen mode does not take is refused ("works
// only with …"). A set declares each of its options once, with its help,
// and its values land in its member of Options.

// --verify, --fade-in, --fade-out: how an exact cut is checked and shaped.
struct ExactCutOptions {
    bool verifyAll = false;
    fade::FadeRequest fades;
};

// --source, --cue-encoding, --name: which audio a CUE sheet splits, how the
// sheet is read and how its tracks are named.
struct SheetOptions {
    std::string source;
    std::string encoding;
    std::string nameFormat;
};

struct Options {
    ExactCutOptions exactCut;
    SheetOptions sheet;
};

struct OptionSet {
    const char* name;
    // Adds the set's options to `group`, bound to their member of `into`.
    void (*declare)(CLI::App& group, Options& into);
};

extern const OptionSet kExactCutOptions;
extern const OptionSet kSheetOptions;

}  // namespace cli
