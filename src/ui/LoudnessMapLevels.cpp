#include "ui/LoudnessMapLevels.h"

namespace ui {

// Until the loudness map is part of the program, no song is measured.
MeasureLevels LoudnessMapLevels()
{
    return {};
}

}  // namespace ui
