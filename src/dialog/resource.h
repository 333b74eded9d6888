#pragma once

namespace dialog {

// Numeric identifiers of the dialog template, its controls and resources.
// The dialog template in res/ uses the same numbers.

inline constexpr int IDD_CUTTER_DIALOG = 102;
inline constexpr int IDI_APP = 128;
inline constexpr int IDC_CURSOR_LINK = 130;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_BTN_REPLAY = 4;
inline constexpr int IDC_BTN_SET_START = 5;
inline constexpr int IDC_BTN_SET_END = 6;
inline constexpr int IDC_BTN_PREVIEW = 8;
inline constexpr int IDC_BTN_SAVE = 9;
inline constexpr int IDC_BTN_STOP = 10;
inline constexpr int IDC_SLIDER_POS = 1010;
inline constexpr int IDC_STATIC_SECONDS = 1013;
inline constexpr int IDC_EDIT_START = 1015;
inline constexpr int IDC_EDIT_END = 1016;
inline constexpr int IDC_CHECK_MANUAL = 1017;
inline constexpr int IDC_STATIC_MARQUEE = 1020;
inline constexpr int IDC_STATIC_STATUS = 1021;
inline constexpr int IDC_GROUP_FILE = 1022;
inline constexpr int IDC_STATIC_CREDIT = 1023;
// Controls the program never addresses carry this id, as in any dialog template.
inline constexpr int IDC_STATIC = -1;

// Every control the program addresses; the window looks each up at start-up.
inline constexpr int kAddressedControls[] = {
    IDOK, IDCANCEL, IDC_BTN_REPLAY, IDC_BTN_SET_START, IDC_BTN_SET_END, IDC_BTN_PREVIEW,
    IDC_BTN_SAVE, IDC_BTN_STOP, IDC_SLIDER_POS, IDC_STATIC_SECONDS, IDC_EDIT_START, IDC_EDIT_END,
    IDC_CHECK_MANUAL, IDC_STATIC_MARQUEE, IDC_STATIC_STATUS, IDC_GROUP_FILE, IDC_STATIC_CREDIT};

}  // namespace dialog
