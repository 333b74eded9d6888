#include "ui/CutterDlg.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QFontInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <filesystem>
#include <system_error>

#include "dialog/ClipState.h"
#include "dialog/DlgItemInt.h"
#include "dialog/RangeCheck.h"
#include "dialog/resource.h"
#include "save/SegmentWriter.h"
#include "ui/CreditAddress.h"
#include "ui/DialogBuilder.h"
#include "ui/FileArguments.h"
#include "ui/GroupFrame.h"
#include "ui/Legibility.h"
#include "ui/LoudnessMapLevels.h"
#include "ui/PositionBar.h"

namespace ui {

// The dialog is written in its own vocabulary: control ids, the clip
// state, the audio-device commands.
using namespace dialog;

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/orvikta-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The minimised window and the dragged icon are drawn by the window manager
// from the window icon set in OnInitDialog, so painting needs no entry here.
std::span<const CCutterDlg::CommandMapEntry> CCutterDlg::CommandMap()
{
    static const CommandMapEntry map[] = {
        {MapEvent::Command, IDC_BTN_REPLAY, &CCutterDlg::OnReplay},
        {MapEvent::Timer, 0, &CCutterDlg::OnTimer},
        {MapEvent::Command, IDC_BTN_STOP, &CCutterDlg::OnStop},
        {MapEvent::ReleasedCapture, IDC_SLIDER_POS, &CCutterDlg::OnSliderReleased},
        {MapEvent::Command, IDC_BTN_SET_START, &CCutterDlg::OnSetStart},
        {MapEvent::Command, IDC_BTN_SET_END, &CCutterDlg::OnSetEnd},
        {MapEvent::Command, IDC_BTN_PREVIEW, &CCutterDlg::OnPreview},
        {MapEvent::Command, IDC_CHECK_MANUAL, &CCutterDlg::OnManualToggle},
        {MapEvent::Typed, IDC_EDIT_START, &CCutterDlg::OnEditStartTyped},  // the user's edits, not the program's
        {MapEvent::Typed, IDC_EDIT_END, &CCutterDlg::OnEditEndTyped},
        {MapEvent::Command, IDC_BTN_SAVE, &CCutterDlg::OnSave},
        {MapEvent::SetCursor, 0, &CCutterDlg::OnSetCursor},
        {MapEvent::Command, IDC_STATIC_CREDIT, &CCutterDlg::OnCreditClicked},
        {MapEvent::Command, IDOK, &CCutterDlg::OnOK},          // its button, or Enter
        {MapEvent::Command, IDCANCEL, &CCutterDlg::OnCancel},  // its button, Escape, the close box
    };
    return map;
}

CCutterDlg::CCutterDlg(IAudioDevice& device, IDialogServices& services, QWidget* parent,
                       const QString& templatePath)
    : QDialog(parent), m_device(device), m_services(services), m_hIcon(AppIcon()), m_clip(*this, save::SaveFromDialog),
      m_player(*this, device, m_clip)
{
    const DialogTemplate t = LoadDialogTemplate(templatePath);
    const QFont font = DialogFont(t);
    setFont(font);
    const DialogUnits units = DialogUnits::ForFont(font);
    m_controls = BuildControls(this, t, units, {{IDI_APP, m_hIcon}});
    setFixedSize(units.ToPixels(t.size));
    // The marks show only in the disabled edit boxes, and the credit line is
    // disabled too: both must stay readable whatever grey the style picks.
    setPalette(WithReadableDisabledText(palette()));
    setAcceptDrops(true);

    QString caption = t.caption;
    caption.replace("{domain}", QString::fromLatin1(kMakerDomain));
    setWindowTitle(caption);
    // Caption, system menu and minimise box; a fixed frame; its own taskbar entry.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    SetLevelMeasure(LoudnessMapLevels());
    DoDataExchange();
    WireCommandMap();
    OnInitDialog();
}

CCutterDlg::~CCutterDlg() = default;

QWidget* CCutterDlg::Control(int id) const
{
    const auto it = m_controls.find(id);
    if (it == m_controls.end())
        throw TemplateError(QString("the dialog template has no control with id %1").arg(id).toStdString());
    return it->second;
}

void CCutterDlg::DoDataExchange()
{
    // Every control the handlers address, looked up once so that a template
    // missing one stops the program here rather than on first use.
    for (int id : kAddressedControls)
        Control(id);
    m_sliderPos = qobject_cast<CPositionBar*>(Control(IDC_SLIDER_POS));
    if (!m_sliderPos || !qobject_cast<QCheckBox*>(Control(IDC_CHECK_MANUAL)))
        throw TemplateError("IDC_SLIDER_POS must be a trackbar and IDC_CHECK_MANUAL a check box");
    UpdateData();
}

void CCutterDlg::WireCommandMap()
{
    for (const CommandMapEntry& entry : CommandMap()) {
        const int id = entry.id;
        if (entry.event == MapEvent::Command) {
            if (auto* button = qobject_cast<QAbstractButton*>(Control(id)))
                connect(button, &QAbstractButton::clicked, this, [this, id] { Dispatch(MapEvent::Command, id); });
        } else if (entry.event == MapEvent::Typed) {
            // textEdited comes of typing, pasting and undoing, never of
            // SetDlgItemInt.
            if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
                connect(edit, &QLineEdit::textEdited, this, [this, id] { Dispatch(MapEvent::Typed, id); });
        }
    }
    connect(m_sliderPos, &CPositionBar::Released, this,
            [this] { Dispatch(MapEvent::ReleasedCapture, IDC_SLIDER_POS); });
    // The credit label is disabled, so it is watched rather than connected.
    QWidget* credit = Control(IDC_STATIC_CREDIT);
    credit->setMouseTracking(true);
    credit->installEventFilter(this);
}

bool CCutterDlg::Dispatch(MapEvent event, int id, unsigned timerId)
{
    for (const CommandMapEntry& entry : CommandMap()) {
        if (entry.event != event || entry.id != id)
            continue;
        if (const auto* h = std::get_if<void (CCutterDlg::*)()>(&entry.handler))
            (this->**h)();
        else
            (this->*std::get<void (CCutterDlg::*)(unsigned)>(entry.handler))(timerId);
        if (event == MapEvent::Timer)
            StartPendingMeasure();
        else
            FollowTheSong();
        return true;
    }
    return false;
}

void CCutterDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
}

void CCutterDlg::accept()
{
    Dispatch(MapEvent::Command, IDOK);
}

void CCutterDlg::reject()
{
    Dispatch(MapEvent::Command, IDCANCEL);
}

void CCutterDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter reaches here from any control (none of them takes it), and always
    // means IDOK; Escape is QDialog's, which ends in reject().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Dispatch(MapEvent::Command, IDOK);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CCutterDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_controls[IDC_STATIC_CREDIT]) {
        auto* credit = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Enter:
            m_creditPointer = credit->mapTo(this, static_cast<QEnterEvent*>(event)->position().toPoint());
            Dispatch(MapEvent::SetCursor, 0);
            break;
        case QEvent::MouseMove:
            m_creditPointer = credit->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint());
            Dispatch(MapEvent::SetCursor, 0);
            break;
        case QEvent::Leave:
            m_creditPointer.reset();
            Dispatch(MapEvent::SetCursor, 0);
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                static_cast<QWidget*>(watched)->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                Dispatch(MapEvent::Command, IDC_STATIC_CREDIT);
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CCutterDlg::OnOK() { m_player.OnOpenFile(); }
void CCutterDlg::OnCancel() { QDialog::reject(); }
void CCutterDlg::OnReplay() { m_player.OnReplay(); }
void CCutterDlg::OnStop() { m_player.OnStop(); }
void CCutterDlg::OnSliderReleased() { m_player.OnSliderReleased(); }
void CCutterDlg::OnSetStart() { m_clip.OnSetStart(); }
void CCutterDlg::OnSetEnd() { m_clip.OnSetEnd(); }
void CCutterDlg::OnPreview() { m_player.OnPreview(); }
void CCutterDlg::OnManualToggle() { m_clip.OnManualToggle(); }
void CCutterDlg::OnEditStartTyped() { m_clip.OnRangeTyped(IDC_EDIT_START); }
void CCutterDlg::OnEditEndTyped() { m_clip.OnRangeTyped(IDC_EDIT_END); }
void CCutterDlg::OnSave()
{
    // The busy cursor goes up once the output is chosen (SaveAsDialog) and
    // down before any message; here in case the save ends without one.
    m_clip.OnSave();
    SetBusy(false);
}
void CCutterDlg::OnTimer(unsigned nIDEvent) { m_player.OnTimer(nIDEvent); }

void CCutterDlg::OnSetCursor()
{
    // The label is disabled, and a disabled widget's own cursor is not shown,
    // so the dialog takes the hand while the pointer is over the label. Both
    // the label and the pointer are in the dialog's own coordinates: where a
    // window manager's frame puts the dialog on the screen is no part of the
    // test (the toolkit's idea of it can be off by the frame).
    const QWidget* credit = m_controls[IDC_STATIC_CREDIT];
    const QRect rect(credit->mapTo(this, QPoint(0, 0)), credit->size());
    if (m_creditPointer && rect.contains(*m_creditPointer))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CCutterDlg::OnCreditClicked()
{
    const std::string address = UnscrambleText(ScrambledCreditAddress());
    m_services.OpenUrl(QUrl(QString::fromStdString(address)));
}

void CCutterDlg::SetDlgItemInt(int id, std::int32_t value)
{
    SetControlText(Control(id), QString::fromStdString(FormatDlgItemInt(value)));
}

std::int32_t CCutterDlg::GetDlgItemInt(int id)
{
    return ParseDlgItemInt(ControlText(Control(id)).toStdString());
}

void CCutterDlg::EnableControl(int id, bool enable)
{
    Control(id)->setEnabled(enable);
}

void CCutterDlg::UpdateData()
{
    m_bManualEntry = static_cast<QCheckBox*>(Control(IDC_CHECK_MANUAL))->isChecked();
}

void CCutterDlg::MessageBox(const std::string& text, MessageIcon icon)
{
    SetBusy(false);
    m_services.MessageBox(this, g_strAppTitle, text, icon);
}

std::optional<std::string> CCutterDlg::SaveAsDialog()
{
    FileDialogParams params;
    params.save = true;
    params.defaultExt = "MP3";
    params.filter = "MP3文件|*.*|";
    // The new file most often goes beside its song.
    params.initialFolder = std::filesystem::path(g_strFilePath).parent_path().native();
    std::optional<std::string> chosen = m_services.FileDialog(this, params);
    // What follows a choice is the copy and the cut, which can take seconds
    // on a long recording while the window cannot answer.
    if (chosen)
        SetBusy(true);
    return chosen;
}

void CCutterDlg::SetBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_services.SetBusy(busy);
}

std::optional<std::string> CCutterDlg::OpenFileDialog()
{
    if (m_pendingOpen) {
        std::optional<std::string> path = std::move(m_pendingOpen);
        m_pendingOpen.reset();
        return path;
    }
    FileDialogParams params;
    params.defaultExt = "mp3";
    params.initialName = "*.mp3";
    params.filter = "mp3歌曲文件(*.mp3)|*.mp3|";
    params.mustExist = true;
    return m_services.FileDialog(this, params);
}

std::uint32_t CCutterDlg::PlayingPosition()
{
    return m_player.QueryDeviceStatus(MCI_STATUS_POSITION);
}

void CCutterDlg::SetDlgItemText(int id, const std::string& text)
{
    QWidget* control = Control(id);
    const QString shown = FromDialogText(text);
    if (id == IDC_STATIC_STATUS) {
        // Long songs give positions of seven digits and more, wider than the
        // box: the line shrinks a little rather than losing its first glyphs,
        // and past that gives up its "状态：".
        auto* label = static_cast<QLabel*>(control);
        const FittedLine fit = FitLine(shown, font(), label->contentsRect().width(),
                                       MinReadablePixelSize(QFontInfo(font()).pixelSize()), QStringLiteral("状态："));
        // Only a change of size touches the font: the line is rewritten
        // every 300 ms.
        if (fit.font == font()) {
            if (label->testAttribute(Qt::WA_SetFont))
                label->setFont(QFont());
        } else if (label->font() != fit.font) {
            label->setFont(fit.font);
        }
        SetControlText(control, fit.text);
        label->setToolTip(fit.text == shown ? QString() : shown);
        return;
    }
    SetControlText(control, shown);
    if (id == IDC_GROUP_FILE)
        control->setToolTip(DisplayText(g_strFilePath));
}

void CCutterDlg::OpenPath(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        MessageBox(kMsgSourceMissing, MessageIcon::Warning);
        return;
    }
    m_pendingOpen = path;
    Dispatch(MapEvent::Command, IDOK);
    m_pendingOpen.reset();
}

std::optional<std::string> CCutterDlg::DroppedMp3(const QMimeData* mime) const
{
    // The raw list, not urls(): a GBK name's bytes would not survive QUrl.
    if (!mime || !mime->hasFormat(QStringLiteral("text/uri-list")))
        return std::nullopt;
    const std::vector<std::string> files = LocalFilesFromUriList(mime->data(QStringLiteral("text/uri-list")));
    if (files.empty() || !IsMp3File(files.front()))
        return std::nullopt;
    return files.front();
}

void CCutterDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedMp3(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CCutterDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedMp3(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CCutterDlg::dropEvent(QDropEvent* event)
{
    const std::optional<std::string> path = DroppedMp3(event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // After the drag has ended, so the file manager is not kept waiting
    // while the song opens.
    QTimer::singleShot(0, this, [this, p = *path] { OpenPath(p); });
}

bool CCutterDlg::event(QEvent* event)
{
    // The group box lets the mouse through to its neighbours, so its tooltip
    // (the open file's full path) is shown from here, over its caption.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        auto* group = static_cast<CGroupFrame*>(m_controls[IDC_GROUP_FILE]);
        const QRect caption(group->mapTo(this, group->TitleRect().topLeft()), group->TitleRect().size());
        if (caption.contains(help->pos()) && !group->toolTip().isEmpty()) {
            QToolTip::showText(help->globalPos(), group->toolTip(), this, caption);
            return true;
        }
    }
    return QDialog::event(event);
}

void CCutterDlg::SetSliderRange(int minSec, int maxSec)
{
    m_sliderPos->SetRange(minSec, maxSec);
}

void CCutterDlg::SetSliderPos(int sec)
{
    m_sliderPos->SetPosition(sec);
}

int CCutterDlg::GetSliderPos()
{
    return m_sliderPos->Position();
}

void CCutterDlg::SetTimer(unsigned id, unsigned intervalMs)
{
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { Dispatch(MapEvent::Timer, 0, id); });
    }
    timer->start(static_cast<int>(intervalMs));
}

void CCutterDlg::KillTimer(unsigned id)
{
    // Killing a timer never set leaves no empty slot behind.
    const auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

void CCutterDlg::SetLevelMeasure(MeasureLevels measure)
{
    delete m_levelFeed;
    m_levelFeed = new CLevelFeed(std::move(measure), this);
    connect(m_levelFeed, &CLevelFeed::Changed, this, [this] {
        m_sliderPos->SetSong(m_songMs, m_levelFeed->Levels());
        m_sliderPos->LevelsChanged();
    });
}

void CCutterDlg::FollowTheSong()
{
    if (g_dwTotalMs == 0) {
        // No song: a failed open, or none yet. The bar is as it always was.
        if (m_songMs != 0) {
            m_songPath.clear();
            m_songMs = 0;
            m_measurePending = false;
            m_levelFeed->Clear();
            m_sliderPos->SetSong(0, nullptr);
        }
    } else if (g_wDeviceId != 0 && g_wDeviceId != m_seenDevice &&
               (g_strFilePath != m_songPath || g_dwTotalMs != m_songMs)) {
        // Another song plays (playing the same one again keeps its levels).
        m_songPath = g_strFilePath;
        m_songMs = g_dwTotalMs;
        m_levelFeed->Clear();
        m_measurePending = true;
        m_sliderPos->SetSong(m_songMs, nullptr);
    }
    m_seenDevice = g_wDeviceId;

    const auto [startMs, endMs] = m_clip.RangeToSave();
    if (m_songMs != 0 && CheckRange(startMs, endMs, g_dwTotalMs) == RangeCheckResult::Ok)
        m_sliderPos->SetMarkedRange(std::pair{startMs, endMs});
    else
        m_sliderPos->SetMarkedRange(std::nullopt);
}

void CCutterDlg::StartPendingMeasure()
{
    // Once the song sounds, so that neither opening it nor the start of its
    // sound waits for the measuring.
    if (m_measurePending && g_wDeviceId != 0 && PlayingPosition() > 0) {
        m_measurePending = false;
        m_levelFeed->Start(m_songPath);
    }
}

const QTimer* CCutterDlg::Timer(unsigned id) const
{
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second && it->second->isActive() ? it->second : nullptr;
}

}  // namespace ui
