#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>

#include <map>
#include <span>
#include <variant>

#include "dialog/AudioDevice.h"
#include "dialog/ClipCommands.h"
#include "dialog/PlayerControl.h"
#include "dialog/PlayerDialogOps.h"
#include "ui/DialogServices.h"
#include "ui/LevelFeed.h"

class QMimeData;
class QTimer;

namespace ui {

class CPositionBar;

// The main dialog. Its controls come from the template IDD_CUTTER_DIALOG in
// the program's resources; every one the program addresses is looked up by id
// once, at construction, which fails loudly (TemplateError) when one is
// missing. The handlers are thin: they forward to the clip commands and the
// player control, which reach the window back through dialog::IPlayerDialogOps.
//
// Enter anywhere opens the Open dialog and never ends the dialog; Escape, the
// exit button and the close box end it, whatever is playing. Closing stops no
// timer and closes no device: both go with the window and the process.
class CCutterDlg : public QDialog, public dialog::IPlayerDialogOps {
    Q_OBJECT
public:
    // `device` and `services` must outlive the dialog. The template is the
    // program's own unless a test passes another.
    CCutterDlg(dialog::IAudioDevice& device, IDialogServices& services, QWidget* parent = nullptr,
               const QString& templatePath = kTemplatePath);
    static constexpr const char* kTemplatePath = ":/IDD_CUTTER_DIALOG.json";
    ~CCutterDlg() override;

    // A control by id; throws TemplateError for an id the template lacks.
    QWidget* Control(int id) const;
    dialog::CPlayerControl& Player() { return m_player; }

    // Opens `path` (raw bytes) as if it had been chosen in the Open dialog:
    // group caption, then playing from 0. A path that is not an existing file
    // gets the missing-file warning and nothing else changes. For the command
    // line and for drops.
    void OpenPath(const std::string& path);

    // What the window reacts to, and the handler each reaction runs. One table
    // (CommandMap) holds them all, in the order of its entries.
    enum class MapEvent { Timer, Command, ReleasedCapture, SetCursor, Typed };
    using Handler = std::variant<void (CCutterDlg::*)(), void (CCutterDlg::*)(unsigned)>;
    struct CommandMapEntry {
        MapEvent event;
        int id;  // control id for commands and notifications; 0 otherwise
        Handler handler;
    };
    static std::span<const CommandMapEntry> CommandMap();
    // Runs the entry for (event, id); false when there is none.
    bool Dispatch(MapEvent event, int id, unsigned timerId = 0);

    // Handlers.
    void OnOK();
    void OnCancel();
    void OnReplay();
    void OnStop();
    void OnSliderReleased();
    void OnSetStart();
    void OnSetEnd();
    void OnPreview();
    void OnManualToggle();
    void OnEditStartTyped();
    void OnEditEndTyped();
    void OnSave();
    void OnTimer(unsigned nIDEvent);
    void OnSetCursor();
    void OnCreditClicked();

    // dialog::IDialogOps / dialog::IPlayerDialogOps.
    void SetDlgItemInt(int id, std::int32_t value) override;
    std::int32_t GetDlgItemInt(int id) override;
    void EnableControl(int id, bool enable) override;
    void UpdateData() override;
    bool ManualEntry() const override { return m_bManualEntry; }
    void MessageBox(const std::string& text, dialog::MessageIcon icon) override;
    std::optional<std::string> SaveAsDialog() override;
    std::uint32_t PlayingPosition() override;
    void SetDlgItemText(int id, const std::string& text) override;
    void SetSliderRange(int minSec, int maxSec) override;
    void SetSliderPos(int sec) override;
    int GetSliderPos() override;
    void SetTimer(unsigned id, unsigned intervalMs) override;
    void KillTimer(unsigned id) override;
    std::optional<std::string> OpenFileDialog() override;

    // A running timer by id, or nullptr (for tests).
    const QTimer* Timer(unsigned id) const;

    // How the position bar's levels are measured; the loudness map unless a
    // test sets another before a song is opened.
    void SetLevelMeasure(MeasureLevels measure);
    const CLevelFeed& LevelFeed() const { return *m_levelFeed; }

public slots:
    void accept() override;  // IDOK: opens a file, never ends the dialog
    void reject() override;  // IDCANCEL: ends the dialog

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    // An MP3 file dragged from a file manager is opened; anything else is
    // refused while it is dragged, so the cursor says so.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void DoDataExchange();
    void OnInitDialog();
    void WireCommandMap();
    void SetBusy(bool busy);
    std::optional<std::string> DroppedMp3(const QMimeData* mime) const;
    // Keeps the position bar's backdrop with the song and the marks: after a
    // command, the song that plays (a new one is measured once it sounds)
    // and the range the save would cut; after a tick, the pending measure.
    void FollowTheSong();
    void StartPendingMeasure();

    dialog::IAudioDevice& m_device;
    IDialogServices& m_services;
    std::map<int, QWidget*> m_controls;
    std::map<unsigned, QTimer*> m_timers;
    CPositionBar* m_sliderPos = nullptr;
    bool m_bManualEntry = false;
    QIcon m_hIcon;
    dialog::CClipCommands m_clip;
    dialog::CPlayerControl m_player;
    std::optional<std::string> m_pendingOpen;  // answers the next Open dialog
    bool m_busy = false;                       // the busy cursor is up
    std::optional<QPoint> m_creditPointer;     // the pointer over the credit label, in the dialog's coordinates
    // The song the position bar draws: its path and length (0: none), the
    // device that played it last, and whether its levels wait for it to sound.
    CLevelFeed* m_levelFeed = nullptr;
    std::string m_songPath;
    dialog::DWORD m_songMs = 0;
    dialog::MCIDEVICEID m_seenDevice = 0;
    bool m_measurePending = false;
};

// The program's icon IDI_APP, every size the resources hold.
QIcon AppIcon();

}  // namespace ui
