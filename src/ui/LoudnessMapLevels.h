#pragma once

#include "ui/LevelFeed.h"

namespace ui {

// The position bar's levels from the loudness map (loudness/LoudnessMap.h):
// each 10 ms step's RMS, measured without the loudness figures the bar does
// not show, on as many threads as there are cores.
MeasureLevels LoudnessMapLevels();

}  // namespace ui
