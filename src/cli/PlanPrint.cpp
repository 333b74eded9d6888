// --dry-run: a split's plan printed as a CUE sheet instead of written.

#include <cstdio>

#include "cli/PauseModes.h"
#include "split/PlanSheet.h"

namespace cli {

int PrintPlan(const cue::AlbumPlan& plan)
{
    const std::string sheet = split::PlanSheet(*plan.tracks);
    std::fwrite(sheet.data(), 1, sheet.size(), stdout);
    return 0;
}

}  // namespace cli
