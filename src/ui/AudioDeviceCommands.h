#pragma once

#include <memory>
#include <string>

#include "dialog/AudioDevice.h"
#include "playback/Mp3AudioDevice.h"

namespace ui {

// The dialog's audio-device command set (dialog/AudioDevice.h) over the
// program's player (playback/Mp3AudioDevice.h): the status items are the
// player's length and position; any other item answers 0.
class AudioDeviceCommands final : public dialog::IAudioDevice {
public:
    dialog::MCIDEVICEID Open(const std::string& path) override { return m_player.Open(path); }
    dialog::DWORD Status(dialog::MCIDEVICEID id, dialog::DWORD item) override;
    void Play(dialog::MCIDEVICEID id, dialog::DWORD fromMs, dialog::DWORD toMs) override
    {
        m_player.Play(id, fromMs, toMs);
    }
    void Stop(dialog::MCIDEVICEID id) override { m_player.Stop(id); }
    void Close(dialog::MCIDEVICEID id) override { m_player.Close(id); }

    // The player behind the commands, for tests that step into its threads.
    playback::Mp3AudioDevice& Player() { return m_player; }

private:
    playback::Mp3AudioDevice m_player;
};

}  // namespace ui
