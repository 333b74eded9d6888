#include "ui/AudioDeviceCommands.h"

namespace ui {

// The dialog is written in its own vocabulary: control ids, the clip
// state, the audio-device commands.
using namespace dialog;

dialog::DWORD AudioDeviceCommands::Status(dialog::MCIDEVICEID id, dialog::DWORD item)
{
    if (item == dialog::MCI_STATUS_LENGTH)
        return m_player.LengthMs(id);
    if (item == dialog::MCI_STATUS_POSITION)
        return m_player.PositionMs(id);
    return 0;
}

}  // namespace ui
