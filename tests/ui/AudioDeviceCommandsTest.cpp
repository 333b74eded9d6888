#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/AudioDeviceCommands.h"

using namespace dialog;

namespace {

// The window's command set asks the player for the length and the position
// by status item; an item it does not know, like a dead id, answers 0.
TEST(AudioDeviceCommandsTest, StatusItemsAnswerFromThePlayer)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 1000;
    const std::string path = MakeToneMp3(dir / "tone.mp3", tone, {"-b", "128"});
    ui::AudioDeviceCommands device;
    const MCIDEVICEID id = device.Open(path);
    ASSERT_NE(id, 0u);
    EXPECT_GE(device.Status(id, MCI_STATUS_LENGTH), 990u);
    EXPECT_LE(device.Status(id, MCI_STATUS_LENGTH), 1000u);
    EXPECT_EQ(device.Status(id, MCI_STATUS_POSITION), 0u);
    EXPECT_EQ(device.Status(id, 7), 0u) << "unknown status item";
    device.Close(id);
    EXPECT_EQ(device.Status(id, MCI_STATUS_LENGTH), 0u);
}

}  // namespace
