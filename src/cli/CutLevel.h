#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "gain/CutGain.h"

namespace mp3 {
class ExactSource;
}

namespace cli {

// --gain DB or --normalize joined to a cut or a split: the level change each
// of its cuts makes in the cut's own pass, decided before anything is
// written.

// One cut of a source: samples [from, to).
struct CutPart {
    mp3::ExactSource* source = nullptr;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

struct CutLevels {
    std::vector<int> steps;                      // one per part; empty without a joined mode
    std::shared_ptr<gain::CutGainTally> tally;   // shared by every part's editor
};

// The steps of each part, from the joined mode's value and options: --gain's
// steps lowered (unless --allow-clip) to the most that keep every part's
// decoded peak at or below full scale; --normalize's to the target, each
// part measured on its own or, with --album, all gated together. Notes go
// to standard error. nullopt when refused (its line said; the status is 1).
std::optional<CutLevels> PlanCutLevels(const Call& call, std::span<const CutPart> parts);

// The editor of part `i`: `inner` (fades, or empty) at the part's level.
mp3::FrameEditor LevelEditor(const CutLevels& levels, std::size_t i, mp3::FrameEditor inner, bool verifyAll);

// The steps applied and the fields clamped, on standard error.
void SayLevels(const CutLevels& levels);

}  // namespace cli
