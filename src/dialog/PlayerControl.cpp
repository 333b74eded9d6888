/*
 * Drives playback for the main dialog. Each handler reads or writes the shared clip state, sends
 * commands to IAudioDevice under g_wDeviceId, and updates widgets only through IPlayerDialogOps.
 * Opening a file stores its path and hands over to OnReplay. OnReplay reopens the device, records
 * the total length and starts both timers. OnTimer then keeps the bar, the seconds label and the
 * status label in step until the position reaches the total. OnPreview lets CClipCommands load a
 * typed range, then applies the shared range check before playing only that part.
 */
#include "dialog/PlayerControl.h"

#include <filesystem>
#include <system_error>

#include "dialog/RangeCheck.h"
#include "dialog/resource.h"
#include "platform/Format.h"

namespace dialog {

namespace {
constexpr unsigned kSecondsIntervalMs = 1000;
constexpr unsigned kStatusIntervalMs = 300;
// The marquee grows by one '>' per status tick up to five, then empties on the next tick: 0, 1, …
// 5, 0.
constexpr std::size_t kMarqueeMax = 5;
}  // namespace

CPlayerControl::CPlayerControl(IPlayerDialogOps& dlg, IAudioDevice& device, CClipCommands& clip)
    : m_dlg(dlg), m_device(device), m_clip(clip)
{
}

std::string FileNameFromPath(const std::string& path)
{
    if (path.empty())
        return path;
    const std::size_t length = path.size();
    // Byte by byte, so a separator byte inside a multibyte character counts.
    for (std::size_t i = length; i >= 1; --i) {
        // At i == length the compare sees an empty substring, so the first real test is the last
        // byte; "/music/a.mp3" stops at index 6 and yields "a.mp3".
        if (path.compare(i, 1, "/") == 0)
            return path.substr(i + 1);
    }
    return path[0] == '/' ? path.substr(1) : path;
}

DWORD CPlayerControl::QueryDeviceStatus(DWORD item)
{
    return m_device.Status(g_wDeviceId, item);
}

void CPlayerControl::OnOpenFile()
{
    const std::optional<std::string> chosen = m_dlg.OpenFileDialog();
    // Cancel leaves the path, the group label and any playing device untouched.
    if (!chosen)
        return;
    g_strFilePath = *chosen;
    m_dlg.SetDlgItemText(IDC_GROUP_FILE, "打开MP3文件--->[" + FileNameFromPath(g_strFilePath) + "]");
    OnReplay();
}

void CPlayerControl::OnReplay()
{
    // A pick in the Open dialog has already played the file once through
    // OnOpenFile; this call then plays it again from the start.
    if (g_strFilePath.empty())
        OnOpenFile();

    g_dwPlayFrom = 0;
    // Stop and close go to the old id, even when it is 0, before the id is replaced, so the
    // previous file's device is closed before a new one opens.
    m_device.Stop(g_wDeviceId);
    m_device.Close(g_wDeviceId);

    g_dwPlayFrom = 0;
    g_wDeviceId = m_device.Open(g_strFilePath);
    // The total comes from the freshly opened device. After a failed open the id is 0 and its
    // status answers 0, so the total is 0 too.
    g_dwTotalMs = QueryDeviceStatus(MCI_STATUS_LENGTH);
    m_device.Play(g_wDeviceId, g_dwPlayFrom, g_dwTotalMs & 0xFFFFFFu);

    m_dlg.EnableControl(IDC_SLIDER_POS, true);
    // The bar counts whole seconds: a 185 500 ms file gives a range of 0 to 185.
    m_dlg.SetSliderRange(0, static_cast<int>(g_dwTotalMs / 1000));
    // Setting an id again restarts its timer, so replaying while playing does not add a second
    // copy of either timer.
    m_dlg.SetTimer(TIMER_SECONDS, kSecondsIntervalMs);
    m_dlg.SetTimer(TIMER_STATUS, kStatusIntervalMs);
    m_dlg.EnableControl(IDC_BTN_PREVIEW, true);
}

void CPlayerControl::OnStop()
{
    m_dlg.KillTimer(TIMER_SECONDS);
    m_dlg.KillTimer(TIMER_STATUS);

    g_dwPlayFrom = 0;
    m_device.Stop(g_wDeviceId);
    m_device.Close(g_wDeviceId);
    g_wDeviceId = 0;

    m_dlg.SetDlgItemText(IDC_STATIC_SECONDS, "当前秒数/总秒数");
    m_dlg.SetSliderPos(0);
    m_dlg.EnableControl(IDC_SLIDER_POS, false);
    m_dlg.EnableControl(IDC_BTN_PREVIEW, false);
    g_dwPlayFrom = 0;
    // Only the label is emptied; the marquee string keeps its place in the cycle.
    m_dlg.SetDlgItemText(IDC_STATIC_MARQUEE, "");
    m_dlg.SetDlgItemText(IDC_STATIC_STATUS, "状态：停止");
}

void CPlayerControl::OnSliderReleased()
{
    // The bar's whole second becomes milliseconds: position 42 plays from 42 000 ms to the end.
    const DWORD sec = static_cast<DWORD>(m_dlg.GetSliderPos());
    m_device.Play(g_wDeviceId, sec * 1000u, g_dwTotalMs);
    // Restarts the status timer, which OnPreview or the end test may have killed.
    m_dlg.SetTimer(TIMER_STATUS, kStatusIntervalMs);
}

void CPlayerControl::OnPreview()
{
    // UpdateData must come before ManualEntry, which reflects only the last copy of the check box.
    // In typed-entry mode ReadTypedEntry runs before the check, so the check sees whatever it
    // leaves in the marked range.
    m_dlg.UpdateData();
    if (m_dlg.ManualEntry())
        m_clip.ReadTypedEntry();

    // With a 60 000 ms file, start 10 000 and end 60 000 is refused as past the total, while end
    // 59 999 plays.
    const RangeCheckResult check = CheckRange(g_dwStartMs, g_dwEndMs, g_dwTotalMs);
    if (check != RangeCheckResult::Ok) {
        m_dlg.MessageBox(PreviewRangeMessage(check), MessageIcon::Warning);
        return;
    }

    std::error_code ec;
    // The error_code overload does not throw; a filesystem error returns false and is treated as a
    // missing file.
    if (!std::filesystem::exists(g_strFilePath, ec)) {
        m_dlg.MessageBox(kMsgSourceMissing, MessageIcon::Warning);
        // After the warning the Open dialog comes up again, and a chosen file is replayed whole
        // rather than previewed.
        OnOpenFile();
        return;
    }

    m_device.Play(g_wDeviceId, g_dwStartMs, g_dwEndMs);
    // Only the status timer stops; the seconds timer keeps moving the bar while the range plays.
    m_dlg.KillTimer(TIMER_STATUS);
    m_dlg.SetDlgItemText(IDC_STATIC_MARQUEE, "");
    m_dlg.SetDlgItemText(IDC_STATIC_STATUS, "状态：欣赏截取的部分");
}

void CPlayerControl::OnTimer(unsigned nIDEvent)
{
    // Two separate position queries per tick: what is shown and what is
    // tested for the end may differ by the time between them.
    if (nIDEvent == TIMER_SECONDS) {
        // Position 65 432 ms shows as second 65, written "65/185[秒]" for a 185 s total.
        const DWORD sec = QueryDeviceStatus(MCI_STATUS_POSITION) / 1000;
        m_dlg.SetSliderPos(static_cast<int>(sec));
        m_dlg.SetDlgItemText(IDC_STATIC_SECONDS, platform::Format("%d%s%d%s", static_cast<int>(sec), "/",
                                                         static_cast<int>(g_dwTotalMs / 1000), "[秒]"));
        // Only the seconds timer stops here; the status tick runs its own end test and stops both
        // timers.
        if (QueryDeviceStatus(MCI_STATUS_POSITION) >= g_dwTotalMs)
            m_dlg.KillTimer(TIMER_SECONDS);
    } else if (nIDEvent == TIMER_STATUS) {
        if (g_strMarquee.size() >= kMarqueeMax)
            g_strMarquee.clear();
        else
            g_strMarquee += ">";
        m_dlg.SetDlgItemText(IDC_STATIC_MARQUEE, g_strMarquee);
        // The status line shows raw milliseconds, unlike the seconds label.
        m_dlg.SetDlgItemText(IDC_STATIC_STATUS,
                             platform::Format("状态：播放[%d%s%d]", static_cast<int>(QueryDeviceStatus(MCI_STATUS_POSITION)),
                                    "/", static_cast<int>(g_dwTotalMs)));
        // At the end both labels show it and both timers stop, but the bar and preview stay
        // enabled.
        if (QueryDeviceStatus(MCI_STATUS_POSITION) >= g_dwTotalMs) {
            m_dlg.SetDlgItemText(IDC_STATIC_MARQUEE, "");
            m_dlg.SetDlgItemText(IDC_STATIC_STATUS, "状态：播放完毕");
            m_dlg.KillTimer(TIMER_SECONDS);
            m_dlg.KillTimer(TIMER_STATUS);
        }
    }
}

}  // namespace dialog
