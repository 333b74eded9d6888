#include "dialog/ClipCommands.h"

#include "dialog/ClipState.h"
#include "dialog/RangeCheck.h"
#include "dialog/resource.h"

namespace dialog {

void CClipCommands::OnSetStart()
{
    const DWORD pos = m_dlg.PlayingPosition();
    // Stored even when refused: a later check sees the refused value.
    g_dwStartMs = pos;
    if (pos != 0 && pos < g_dwTotalMs) {
        m_dlg.SetDlgItemInt(IDC_EDIT_START, static_cast<std::int32_t>(pos / 1000));
        m_bStartShowsMark = true;
        if (g_dwStartMs >= g_dwEndMs) {
            g_dwEndMs = 0;
            m_dlg.SetDlgItemInt(IDC_EDIT_END, 0);
            m_bEndShowsMark = true;
        }
    } else {
        // The box keeps its old text, which no longer stands for the start.
        m_bStartShowsMark = false;
        m_dlg.MessageBox("MP3音频文件必须在播放状态才能设置当前起始点！", MessageIcon::Warning);
    }
}

void CClipCommands::OnSetEnd()
{
    const DWORD pos = m_dlg.PlayingPosition();
    g_dwEndMs = pos;
    // The test is on the stored start, not on the new end: an end at or past
    // the total is accepted here and refused by the range check later.
    if (pos != 0 && g_dwStartMs < g_dwTotalMs) {
        m_dlg.SetDlgItemInt(IDC_EDIT_END, static_cast<std::int32_t>(pos / 1000));
        m_bEndShowsMark = true;
    } else {
        m_bEndShowsMark = false;
        m_dlg.MessageBox("MP3音频文件必须在播放状态才能设置结束点！", MessageIcon::Warning);
    }
}

void CClipCommands::OnRangeTyped(int id)
{
    if (id == IDC_EDIT_START)
        m_bStartShowsMark = false;
    else if (id == IDC_EDIT_END)
        m_bEndShowsMark = false;
}

void CClipCommands::OnManualToggle()
{
    m_dlg.UpdateData();
    const bool manual = m_dlg.ManualEntry();
    m_dlg.EnableControl(IDC_BTN_SET_START, !manual);
    m_dlg.EnableControl(IDC_BTN_SET_END, !manual);
    m_dlg.EnableControl(IDC_EDIT_START, manual);
    m_dlg.EnableControl(IDC_EDIT_END, manual);
}

void CClipCommands::ReadTypedEntry()
{
    g_dwStartMs = static_cast<DWORD>(m_dlg.GetDlgItemInt(IDC_EDIT_START)) * 1000u;
    g_dwEndMs = static_cast<DWORD>(m_dlg.GetDlgItemInt(IDC_EDIT_END)) * 1000u;
}

bool CClipCommands::SavesTheMarks() const
{
    if (!BoxesShowTheMarks())
        return false;
    // An end at or before the start, or none, meets the same refusal either way.
    return g_dwEndMs <= g_dwStartMs || g_dwEndMs - g_dwStartMs >= kShortestMarkedCutMs;
}

std::pair<DWORD, DWORD> CClipCommands::RangeToSave()
{
    if (SavesTheMarks())
        return {g_dwStartMs, g_dwEndMs};
    return {static_cast<DWORD>(m_dlg.GetDlgItemInt(IDC_EDIT_START)) * 1000u,
            static_cast<DWORD>(m_dlg.GetDlgItemInt(IDC_EDIT_END)) * 1000u};
}

void CClipCommands::OnSave()
{
    m_dlg.UpdateData();
    // The boxes show whole seconds; the marks behind them hold the
    // milliseconds the preview played. Those are kept unless the user has
    // typed a range of their own.
    if (!SavesTheMarks())
        ReadTypedEntry();
    if (!m_save)
        return;
    SaveOrder order;
    order.sourcePath = g_strFilePath;
    order.startMs = g_dwStartMs;
    order.endMs = g_dwEndMs;
    order.totalMs = g_dwTotalMs;
    order.chooseOutputPath = [this] { return m_dlg.SaveAsDialog(); };
    for (const DialogMessage& message : m_save(order))
        m_dlg.MessageBox(message.text, message.icon);
}

}  // namespace dialog
