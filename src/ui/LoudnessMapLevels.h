#pragma once

#include "ui/LevelFeed.h"

namespace ui {

// The position bar's levels from the loudness map (loudness/LoudnessMap.h):
// each 10 ms step's RMS, measured without the loudness figures the bar does
// not show, on as many threads as there are cores (at the priority of the
// thread that calls it, which CLevelFeed lowers). A song the exact cut cannot
// read (layer II named .mp3, say) is not measured, and the bar stays plain.
MeasureLevels LoudnessMapLevels();

}  // namespace ui
