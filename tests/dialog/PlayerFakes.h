/*
 * Fakes for the audio device and the player window, sharing one virtual clock. FakeAudioDevice
 * keeps a record for each opened id and works out a playing position from the clock time since the
 * last Play, capped at that play's end. FakePlayerDialog records texts, enabled states, slider
 * values, timers, messages and the order of events. RunFor moves the clock and hands each due
 * timer tick to onTimer, so a test wires onTimer (and position, where the player's position
 * matters) before it runs the clock.
 */
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialog/AudioDevice.h"
#include "dialog/DlgItemInt.h"
#include "dialog/PlayerDialogOps.h"

using namespace dialog;

// Milliseconds of a virtual clock shared by the fake device and the fake
// dialog's timers; only the test moves it.
struct VirtualClock {
    // Unsigned milliseconds; positions come from differences of this value, and the code here only
    // ever adds to it.
    DWORD now = 0;
};

// An ideal audio device on the virtual clock. It knows files by path (the
// test declares their lengths) and logs every command.
class FakeAudioDevice : public IAudioDevice {
public:
    // Holds a reference, so the clock must outlive the device.
    explicit FakeAudioDevice(VirtualClock& clock) : m_clock(clock) {}

    std::map<std::string, DWORD> lengths;  // the files it can open
    std::vector<std::string> log;          // "open <path> -> <id>", "play 1 0 5000", "stop 1", "close 1"

    // An unknown path gets id 0 and no record. A known path gets the next id, counted from 1, and
    // ids are never reused after Close, so reopening a file gives it a new id.
    MCIDEVICEID Open(const std::string& path) override
    {
        const auto it = lengths.find(path);
        const MCIDEVICEID id = it == lengths.end() ? 0 : m_next++;
        if (id)
            m_devices[id] = Device{it->second};
        log.push_back("open " + path + " -> " + std::to_string(id));
        return id;
    }
    // An id without a record, 0 included, answers 0 to every item, so a player with no file sees a
    // length and position of 0.
    DWORD Status(MCIDEVICEID id, DWORD item) override
    {
        const Device* d = Find(id);
        if (!d)
            return 0;
        if (item == MCI_STATUS_LENGTH)
            return d->length;
        if (item == MCI_STATUS_POSITION)
            return Position(*d);
        return 0;
    }
    // The play is logged even for an id without a record.
    void Play(MCIDEVICEID id, DWORD fromMs, DWORD toMs) override
    {
        log.push_back("play " + std::to_string(id) + " " + std::to_string(fromMs) + " " + std::to_string(toMs));
        if (Device* d = Find(id)) {
            // The range is capped: `to` at the length, `from` at `to`. For example, a play from 0
            // to 240000 on a 4500 ms file ends at 4500.
            d->to = std::min(toMs, d->length);
            d->from = std::min(fromMs, d->to);
            // The position counts from the clock time of this call.
            d->startedAt = m_clock.now;
            d->playing = true;
        }
    }
    void Stop(MCIDEVICEID id) override
    {
        log.push_back("stop " + std::to_string(id));
        if (Device* d = Find(id)) {
            // Freezes the current position, which Status reports until the next Play.
            d->stoppedAt = Position(*d);
            d->playing = false;
        }
    }
    void Close(MCIDEVICEID id) override
    {
        log.push_back("close " + std::to_string(id));
        // Once erased, Status for this id answers 0.
        m_devices.erase(id);
    }

private:
    struct Device {
        DWORD length = 0;
        bool playing = false;
        DWORD from = 0, to = 0, startedAt = 0, stoppedAt = 0;
    };
    Device* Find(MCIDEVICEID id)
    {
        const auto it = m_devices.find(id);
        return it == m_devices.end() ? nullptr : &it->second;
    }
    // A device opened but never played reports its stoppedAt of 0.
    DWORD Position(const Device& d) const
    {
        if (!d.playing)
            return d.stoppedAt;
        // A play from 1000 started at clock 10000, read at clock 10600, gives 1600; the result
        // never exceeds `to`.
        return std::min<DWORD>(d.from + (m_clock.now - d.startedAt), d.to);
    }

    VirtualClock& m_clock;
    std::map<MCIDEVICEID, Device> m_devices;
    // Ids start at 1 because 0 marks a failed open.
    MCIDEVICEID m_next = 1;
};

// Records what the player does to the window. Timers are due on the virtual
// clock; RunFor() moves the clock and delivers the ticks in time order.
class FakePlayerDialog : public IPlayerDialogOps {
public:
    struct Message {
        std::string text;
        MessageIcon icon;
    };

    // Timers fall due on this clock.
    explicit FakePlayerDialog(VirtualClock& clock) : m_clock(clock) {}

    std::map<int, std::string> text;
    std::map<int, bool> enabled;
    bool checkBox = false;
    bool manualEntry = false;
    std::vector<Message> messages;
    std::deque<std::optional<std::string>> openAnswers;  // next answers of the Open dialog
    std::vector<std::string> events;                      // messages, dialogs and timer calls in order
    int sliderMin = 0, sliderMax = 0, sliderPos = 0;
    std::map<unsigned, unsigned> timers;  // running id -> interval
    // Left unset, the playing position reads as 0.
    std::function<std::uint32_t()> position;
    // RunFor calls this for each due tick; it must be set before the first tick, or calling the
    // empty function throws std::bad_function_call.
    std::function<void(unsigned)> onTimer;

    // Numbers pass through the same format and parse as the window's edit boxes, so a test can set
    // box text and read back what the player would read.
    void SetDlgItemInt(int id, std::int32_t value) override { text[id] = FormatDlgItemInt(value); }
    std::int32_t GetDlgItemInt(int id) override { return ParseDlgItemInt(text[id]); }
    void EnableControl(int id, bool enable) override { enabled[id] = enable; }
    // Tests set checkBox; the player sees it only after it calls UpdateData.
    void UpdateData() override { manualEntry = checkBox; }
    bool ManualEntry() const override { return manualEntry; }
    void MessageBox(const std::string& t, MessageIcon icon) override
    {
        messages.push_back({t, icon});
        events.push_back("message " + t);
    }
    // Save As is never answered here.
    std::optional<std::string> SaveAsDialog() override { return std::nullopt; }
    std::uint32_t PlayingPosition() override { return position ? position() : 0; }
    void SetDlgItemText(int id, const std::string& t) override { text[id] = t; }
    void SetSliderRange(int minSec, int maxSec) override
    {
        sliderMin = minSec;
        sliderMax = maxSec;
    }
    // Clamped to the current range, so with a range of 0 to 0 every position becomes 0. A test
    // that writes sliderPos directly bypasses the clamp.
    void SetSliderPos(int sec) override { sliderPos = std::clamp(sec, sliderMin, sliderMax); }
    int GetSliderPos() override { return sliderPos; }
    // Setting a running id again replaces its interval and counts the next tick from now, which a
    // seek's restart of the status timer relies on.
    void SetTimer(unsigned id, unsigned intervalMs) override
    {
        timers[id] = intervalMs;
        m_due[id] = m_clock.now + intervalMs;
        events.push_back("set timer " + std::to_string(id));
    }
    // Killing an id that isn't running is harmless and is still logged.
    void KillTimer(unsigned id) override
    {
        timers.erase(id);
        m_due.erase(id);
        events.push_back("kill timer " + std::to_string(id));
    }
    std::optional<std::string> OpenFileDialog() override
    {
        events.push_back("open dialog");
        if (openAnswers.empty())
            return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }

    bool Running(unsigned id) const { return timers.count(id) != 0; }

    // Moves the clock by `ms`, delivering every tick that falls due.
    void RunFor(DWORD ms)
    {
        // The end is fixed before any tick runs, so ticks that a handler schedules past it wait
        // for the next call.
        const DWORD end = m_clock.now + ms;
        for (;;) {
            // Picks the earliest due time; on a tie, min_element keeps the first in key order,
            // which is the lower id.
            auto next = std::min_element(m_due.begin(), m_due.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            // A tick due exactly at the end is still delivered.
            if (next == m_due.end() || next->second > end)
                break;
            const unsigned id = next->first;
            // The clock stands at the tick's due time while the handler runs, so positions read
            // then are exact.
            m_clock.now = next->second;
            // The next due time is set before the handler runs, because a handler that kills this
            // timer erases the entry this iterator points to; a handler that sets the timer again
            // simply overwrites the value.
            next->second += timers[id];
            onTimer(id);
        }
        // Whatever ticks came, the clock finishes at the requested end.
        m_clock.now = end;
    }

private:
    VirtualClock& m_clock;
    // Timer id mapped to the clock time of its next tick, kept in step with `timers`.
    std::map<unsigned, DWORD> m_due;
};
