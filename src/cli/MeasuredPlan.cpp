// What the splits that listen to the song share: the source measured once
// for its map and for all of its cuts.

#include "cli/MeasuredPlan.h"

#include "cli/Interrupts.h"
#include "cli/Measuring.h"

namespace cli {

namespace {

// The levels alone: a split needs no loudness figures.
loudness::MeasureOptions LevelsOnly()
{
    loudness::MeasureOptions options;
    options.loudness = false;
    options.truePeak = false;
    return options;
}

}  // namespace

cue::AlbumPlan RefusedPlan(cue::AlbumPlan plan, std::string why)
{
    plan.ok = false;
    plan.error = std::move(why);
    plan.tracks.clear();
    return plan;
}

cue::AlbumPlan MeasuredPlan(const std::string& input, split::SourceShape& shape, loudness::MeasureResult& measured)
{
    cue::AlbumPlan plan;
    shape = split::MeasureSource(input);
    if (!shape.ok)
        return RefusedPlan(plan, shape.error);
    if (Interrupted())
        return RefusedPlan(plan, "stopped; nothing was written");
    measured = MeasureForCommand(*shape.opened, LevelsOnly());
    if (measured.stopped)
        return RefusedPlan(plan, "stopped; nothing was written");
    if (!measured.ok)
        return RefusedPlan(plan, measured.error);
    plan.ok = true;
    return plan;
}

cue::AlbumPlan FromParts(cue::AlbumPlan plan, split::PartsPlan parts)
{
    if (!parts.ok)
        return RefusedPlan(std::move(plan), parts.error);
    plan.tracks = std::move(parts.tracks);
    plan.ok = true;
    return plan;
}

}  // namespace cli
