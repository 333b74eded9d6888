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
    plan.tracks = platform::Fail(std::move(why));
    return plan;
}

cue::AlbumPlan MeasuredPlan(const std::string& input, split::SourceShape& shape, loudness::MeasureResult& measured)
{
    cue::AlbumPlan plan;
    split::SourceShapeResult scanned = split::MeasureSource(input);
    if (!scanned)
        return RefusedPlan(plan, scanned.Error());
    shape = std::move(*scanned);
    if (Interrupted())
        return RefusedPlan(plan, "stopped; nothing was written");
    measured = MeasureForCommand(*shape.opened, LevelsOnly());
    if (measured.stopped)
        return RefusedPlan(plan, "stopped; nothing was written");
    if (!measured.ok)
        return RefusedPlan(plan, measured.error);
    return plan;
}

cue::AlbumPlan FromParts(cue::AlbumPlan plan, split::PartsPlan parts)
{
    if (!parts)
        return RefusedPlan(std::move(plan), std::move(parts).Error());
    plan.tracks = std::move(*parts);
    return plan;
}

}  // namespace cli
