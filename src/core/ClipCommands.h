#pragma once

#include "DialogOps.h"

// The clip commands of the main dialog: marking the start and end from the
// playing position, switching to typed entry, reading the typed range, and
// saving the range. They work on the clip state (ClipState.h) and reach the
// dialog only through IDialogOps, so they run without any window in tests.
class CClipCommands {
public:
    explicit CClipCommands(IDialogOps& dlg) : m_dlg(dlg) {}

    void OnSetStart();
    void OnSetEnd();
    void OnManualToggle();
    // Both edit boxes, as whole seconds times 1000 in unsigned 32-bit
    // arithmetic (a typed -3 wraps to a huge value), into the clip state.
    void ReadTypedEntry();
    // Defined with the segment writer (SegmentWriter.cpp, library
    // orvikta_save), so that marking links without the exact cut.
    void OnSave();

private:
    IDialogOps& m_dlg;
};
