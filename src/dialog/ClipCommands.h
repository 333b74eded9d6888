#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog/ClipState.h"
#include "dialog/DialogOps.h"

namespace dialog {

// The shortest range the exact cut makes (mp3/ExactCut.h).
inline constexpr DWORD kShortestMarkedCutMs = 100;

// What the save button hands to the save once it has read the range: the
// open file, the range and the song's length in milliseconds, and the Save As
// dialog, which the save opens only after its range check has passed.
struct SaveOrder {
    std::string sourcePath;
    std::uint32_t startMs = 0;
    std::uint32_t endMs = 0;
    std::uint32_t totalMs = 0;
    std::function<std::optional<std::string>()> chooseOutputPath;
};

// A message box to show, owned by the dialog with g_strAppTitle as caption.
struct DialogMessage {
    std::string text;
    MessageIcon icon = MessageIcon::Warning;
};

// The save itself: it checks the range, asks for the output path, writes the
// file and returns the message boxes to show, in order (none when the user
// cancelled). The window wires in the exact-or-fallback save of save/; the
// dialog's logic does not link it, so marking runs without any decoder.
using SaveCommand = std::function<std::vector<DialogMessage>(const SaveOrder&)>;

// The clip commands of the main dialog: marking the start and end from the
// playing position, switching to typed entry, reading the typed range, and
// saving the range. They work on the clip state (ClipState.h) and reach the
// dialog only through IDialogOps, so they run without any window in tests.
class CClipCommands {
public:
    explicit CClipCommands(IDialogOps& dlg, SaveCommand save = {}) : m_dlg(dlg), m_save(std::move(save)) {}

    void OnSetStart();
    void OnSetEnd();
    void OnManualToggle();
    // The user typed into IDC_EDIT_START or IDC_EDIT_END (any edit made by
    // the user, not the program writing the box). From then on that box no
    // longer shows what a marking button wrote, until one writes it again.
    void OnRangeTyped(int id);
    // Both edit boxes, as whole seconds times 1000 in unsigned 32-bit
    // arithmetic (a typed -3 wraps to a huge value), into the clip state.
    void ReadTypedEntry();
    // Hands the range to the save command and shows what it returns. While
    // both boxes still show what the marking buttons wrote, the range is the
    // marks to the millisecond, the very range the preview plays; once the
    // user has typed into either box, both boxes are read back as whole
    // seconds (ReadTypedEntry), as the preview reads them in typed entry.
    void OnSave();

    // Whether both boxes still show what the marking buttons (or the first
    // empty boxes) stand for: no typing since, and no refused mark that
    // changed the clip state but left its box alone.
    bool BoxesShowTheMarks() const { return m_bStartShowsMark && m_bEndShowsMark; }
    // Whether the save cuts at the marks: the boxes show them, and they are
    // not closer together than the shortest exact cut, kShortestMarkedCutMs
    // (a shorter marked range is saved as the boxes read, in whole seconds,
    // as a typed one is, rather than as a byte range too short to play).
    bool SavesTheMarks() const;
    // The range the save would cut now, without reading anything into the
    // clip state: the marks, or the boxes' whole seconds once typed into.
    std::pair<DWORD, DWORD> RangeToSave();

private:
    IDialogOps& m_dlg;
    SaveCommand m_save;
    // Per box: it shows the mark in the clip state (its whole seconds). Only
    // the user's typing or a refused mark clears it; it is tracked, never
    // worked out by comparing numbers, so a typed value equal to the mark's
    // seconds still counts as typed.
    bool m_bStartShowsMark = true;
    bool m_bEndShowsMark = true;
};

}  // namespace dialog
