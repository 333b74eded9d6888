// The main window on Qt's offscreen platform: its first state against the
// dialog's table, the keys that open and close it, the command map, the
// position bar, the timers, the credit label and the standard dialogs.
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QMimeData>
#include <QStringEncoder>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QTreeView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "ClipStateTesting.h"
#include "EventLoopWait.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "PlayerFakes.h"
#include "ScriptedServices.h"
#include "TestSupport.h"
#include "ui/CreditAddress.h"
#include "ui/CutterApp.h"
#include "ui/CutterDlg.h"
#include "ui/DialogBuilder.h"
#include "ui/GroupFrame.h"
#include "ui/Legibility.h"
#include "ui/PositionBar.h"
#include "ui/VersionInfo.h"

using namespace dialog;
using namespace ui;

namespace {

// Each test gets a fresh dialog built over a fake audio device, which is driven by a virtual
// clock, and over scripted dialog services. `dlg` is declared last, so it is destroyed first,
// before the device and services it was built with.
class WindowTest : public ::testing::Test {
protected:
    // `device` is built from `clock`, which is declared earlier and so is already constructed.
    // `ResetClipState` runs before the dialog exists, so whatever it resets is in place when the
    // constructor reads it.
    WindowTest() : device(clock)
    {
        ResetClipState();
        dlg = std::make_unique<CCutterDlg>(device, services);
        dlg->show();
    }

    // Writes a one-byte file and tells the fake device its length, so the contents never matter.
    // The default 240000 ms gives the position bar its maximum of 240 in later tests. Every call
    // reuses the same path and overwrites the recorded length.
    std::string Song(DWORD ms = 240000)
    {
        const std::string path = dir / "song.mp3";
        WriteBytes(path, std::string("x"));
        device.lengths[path] = ms;
        return path;
    }
    // Queues the path as the scripted answer to the next file dialog, then clicks the Open button.
    // That click asks the services for an Open dialog, and they take their answer from the queue.
    void OpenSong(DWORD ms = 240000)
    {
        services.answers.push_back(Song(ms));
        Click(IDOK);
    }
    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    QString Text(int id) { return ControlText(dlg->Control(id)); }
    // Replaces a box's text with keys, as the user types.
    void Type(int id, const char* text)
    {
        // Assumes the control is a QLineEdit. The text is replaced only when the box is enabled,
        // so the manual check box must be ticked first.
        auto* edit = static_cast<QLineEdit*>(dlg->Control(id));
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    TempDir dir;
    VirtualClock clock;
    FakeAudioDevice device;
    ScriptedServices services;
    std::unique_ptr<CCutterDlg> dlg;
};

// The dialog as designed, independent of the template file: what each
// control must be when the window first shows.
enum class Kind { Button, Edit, Check, Group, Bar, Static, Icon };
// `dlu` is in dialog units and is turned into pixels with the dialog's font. A null `text` leaves
// the text unchecked, and `align` is compared only for plain labels.
struct ExpectedControl {
    int id;
    Kind kind;
    const char* text;
    QRect dlu;
    bool enabled;
    Qt::Alignment align = Qt::AlignLeft;
};
// Entries are found by pixel rectangle and kind, not by order or id, because the many IDC_STATIC
// entries share one id. There are 24 entries, which matches the child count expected in the
// accessibility test.
const ExpectedControl kDesign[] = {
    {IDOK, Kind::Button, "打开MP3", {13, 48, 51, 14}, true},
    {IDC_BTN_REPLAY, Kind::Button, "重新播放", {69, 48, 51, 14}, true},
    {IDC_BTN_STOP, Kind::Button, "停止", {125, 48, 33, 14}, true},
    {IDC_BTN_SET_START, Kind::Button, "点击设置起始点(秒)", {13, 89, 91, 14}, true},
    {IDC_BTN_SET_END, Kind::Button, "点击设置终止点(秒)", {110, 89, 91, 14}, true},
    {IDC_BTN_PREVIEW, Kind::Button, "欣赏所截取的部分", {207, 89, 91, 14}, false},
    {IDC_EDIT_START, Kind::Edit, "", {39, 109, 40, 12}, false},
    {IDC_EDIT_END, Kind::Edit, "", {110, 109, 40, 12}, false},
    {IDC_CHECK_MANUAL, Kind::Check, "点击此处切换到手工输入所要截取的秒数范围", {14, 128, 176, 8}, true},
    {IDC_BTN_SAVE, Kind::Button, "保存所截取的MP3文件", {11, 146, 125, 14}, true},
    {IDCANCEL, Kind::Button, "退出程序", {141, 146, 60, 14}, true},
    {IDC_GROUP_FILE, Kind::Group, "打开MP3文件", {4, 4, 304, 64}, true},
    {IDC_SLIDER_POS, Kind::Bar, "Slider1", {9, 16, 291, 15}, false},
    {IDC_STATIC, Kind::Static, "0秒", {13, 35, 47, 8}, true},
    {IDC_STATIC_SECONDS, Kind::Static, "当前秒数/总秒数", {127, 35, 168, 8}, true, Qt::AlignRight},
    {IDC_STATIC, Kind::Group, "截取编辑新MP3文件", {4, 72, 304, 95}, true},
    {IDC_STATIC_CREDIT, Kind::Static, nullptr, {26, 176, 264, 17}, false},
    {IDC_STATIC, Kind::Static, "秒之间的歌曲", {157, 111, 51, 8}, true},
    {IDC_STATIC, Kind::Static, "秒到", {83, 112, 16, 8}, true},
    {IDC_STATIC, Kind::Static, "截取从", {14, 111, 24, 8}, true},
    {IDC_STATIC_MARQUEE, Kind::Static, "", {170, 51, 22, 8}, true},
    {IDC_STATIC_STATUS, Kind::Static, "状态：未打开文件", {199, 51, 101, 8}, true, Qt::AlignRight},
    {IDC_STATIC, Kind::Icon, nullptr, {242, 117, 20, 20}, true},
    {IDC_STATIC, Kind::Static, "Orvikta", {231, 149, 45, 8}, true},
};

// A QLabel counts as an Icon when it holds a pixmap and as a Static when it does not. qobject_cast
// gives null for any other class, and the pointer then converts to false.
bool IsKind(QWidget* w, Kind kind)
{
    switch (kind) {
    case Kind::Button: return qobject_cast<QPushButton*>(w);
    case Kind::Edit: return qobject_cast<QLineEdit*>(w);
    case Kind::Check: return qobject_cast<QCheckBox*>(w);
    case Kind::Group: return qobject_cast<QGroupBox*>(w);
    case Kind::Bar: return qobject_cast<QSlider*>(w);
    case Kind::Static: return qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->pixmap().isNull();
    case Kind::Icon: return qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->pixmap().isNull();
    }
    return false;
}

TEST_F(WindowTest, EveryControlStartsAsDesigned)
{
    // Dialog units come from the dialog's own font. A zero base would shrink every expected
    // rectangle to nothing, so the test stops early in that case.
    const DialogUnits units = DialogUnits::ForFont(dlg->font());
    ASSERT_GT(units.baseX, 0);
    // Only direct children are searched, so group boxes must not parent the controls drawn inside
    // them. If two children of the right kind share a rectangle, the last one found wins.
    const auto children = dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const ExpectedControl& e : kDesign) {
        SCOPED_TRACE(e.text ? e.text : std::to_string(e.id));
        const QRect px = units.ToPixels(e.dlu);
        QWidget* w = nullptr;
        for (QWidget* c : children)
            if (c->geometry() == px && IsKind(c, e.kind))
                w = c;
        ASSERT_NE(w, nullptr) << "no control of that kind at " << px.x() << "," << px.y();
        // IDC_STATIC names many controls, so an id lookup would be ambiguous. Only controls with
        // their own id are checked against `Control`.
        if (e.id != IDC_STATIC) {
            EXPECT_EQ(dlg->Control(e.id), w);
        }
        if (e.text) {
            EXPECT_EQ(ControlText(w).toStdString(), e.text);
        }
        EXPECT_EQ(w->isEnabled(), e.enabled);
        // Every push button must be flat and never the default. Otherwise Enter would press
        // whichever button holds the focus, which the Enter test below rules out.
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_TRUE(b->isFlat());
            EXPECT_FALSE(b->autoDefault());
            EXPECT_FALSE(b->isDefault());
        }
        if (auto* l = qobject_cast<QLabel*>(w); l && e.kind == Kind::Static) {
            EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, e.align);
        }
    }
    EXPECT_FALSE(static_cast<QCheckBox*>(dlg->Control(IDC_CHECK_MANUAL))->isChecked());
    auto* bar = static_cast<QSlider*>(dlg->Control(IDC_SLIDER_POS));
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->tickPosition(), QSlider::NoTicks);

    const QString credit = Text(IDC_STATIC_CREDIT);
    EXPECT_TRUE(credit.contains(QString::fromLatin1(kMakerDomain))) << credit.toStdString();
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Zelvano  Orvikta(zelvano.example)");
    // 312 by 197 dialog units, converted to pixels. Equal minimum and maximum sizes make the
    // window fixed in size.
    EXPECT_EQ(dlg->minimumSize(), units.ToPixels(QSize(312, 197)));
    EXPECT_EQ(dlg->maximumSize(), dlg->minimumSize());
    EXPECT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(dlg->font().pointSize(), 9);
}

// Walks the focus chain once around, starting and ending at the Open button. It records only
// widgets that take Tab focus and are listed in `expected`, so labels and group boxes drop out.
TEST_F(WindowTest, TabOrderIsTemplateOrder)
{
    const std::vector<int> expected = {IDOK,           IDC_BTN_REPLAY, IDC_BTN_STOP,     IDC_BTN_SET_START,
                                       IDC_BTN_SET_END, IDC_BTN_PREVIEW, IDC_EDIT_START, IDC_EDIT_END,
                                       IDC_CHECK_MANUAL, IDC_BTN_SAVE,  IDCANCEL,         IDC_SLIDER_POS};
    std::vector<int> seen;
    QWidget* start = dlg->Control(IDOK);
    QWidget* w = start;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            for (int id : expected)
                if (dlg->Control(id) == w)
                    seen.push_back(id);
        w = w->nextInFocusChain();
    } while (w != start);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dlg->Control(IDC_STATIC_CREDIT)->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(dlg->Control(IDC_GROUP_FILE)->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, EnterAnywhereOpensTheOpenDialogAndNeverCloses)
{
    // The edit boxes start disabled according to kDesign, and a disabled box cannot hold the focus
    // for its case below.
    Click(IDC_CHECK_MANUAL);  // so the edit boxes can take the focus
    const struct {
        int focus;
        Qt::Key key;
    } cases[] = {
        {IDOK, Qt::Key_Return},           {IDCANCEL, Qt::Key_Return},      {IDC_BTN_SAVE, Qt::Key_Return},
        {IDC_BTN_STOP, Qt::Key_Enter},    {IDC_EDIT_START, Qt::Key_Return}, {IDC_EDIT_END, Qt::Key_Enter},
        {IDC_CHECK_MANUAL, Qt::Key_Return},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        // The dialog count is taken before each key, so each key must open exactly one new dialog.
        // With no answer queued, that dialog ends cancelled.
        const std::size_t before = services.dialogs.size();
        QWidget* w = dlg->Control(c.focus);
        w->setFocus();
        QTest::keyClick(w, c.key);
        ASSERT_EQ(services.dialogs.size(), before + 1);
        // An Open dialog, never a Save dialog, even when the Save or Exit button holds the focus.
        EXPECT_FALSE(services.dialogs.back().save);
        EXPECT_TRUE(dlg->isVisible());
    }
    // Zero means the dialog was neither accepted nor rejected by any of the keys.
    EXPECT_EQ(dlg->result(), 0);
    // Also the dialog's own accept(), which a QDialog would treat as closing.
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(WindowTest, EscapeExitButtonAndCloseBoxEndTheDialogWhilePlaying)
{
    // Each way ends a separately built dialog, since the previous one is already closed. Assigning
    // `dlg` again destroys the old one.
    const std::function<void(CCutterDlg&)> ways[] = {
        [](CCutterDlg& d) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape); },
        [](CCutterDlg& d) { QTest::mouseClick(d.Control(IDCANCEL), Qt::LeftButton); },
        [](CCutterDlg& d) { d.close(); },
    };
    for (const auto& way : ways) {
        dlg = std::make_unique<CCutterDlg>(device, services);
        dlg->show();
        OpenSong();
        // The status timer runs only after a song opens, so this makes sure each way ends the
        // dialog during playback.
        ASSERT_NE(dlg->Timer(TIMER_STATUS), nullptr);
        // The Escape key goes to the focus widget, or to the dialog when nothing has the focus.
        // The focus is put on a button first.
        dlg->Control(IDC_BTN_SET_START)->setFocus();
        way(*dlg);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
}

TEST_F(WindowTest, CommandMapRoutesEveryControl)
{
    // Every entry names a control of the template (or none, for the timer and
    // the cursor), and every button of the window is reached by one.
    std::set<int> commands;
    for (const CCutterDlg::CommandMapEntry& entry : CCutterDlg::CommandMap()) {
        // Timer and cursor entries carry id 0 and name no control, so they are skipped before the
        // control lookup.
        if (entry.event == CCutterDlg::MapEvent::Timer || entry.event == CCutterDlg::MapEvent::SetCursor) {
            EXPECT_EQ(entry.id, 0);
            continue;
        }
        // `Control` throws for an id the template lacks, so a throw here marks a map entry with no
        // control behind it.
        EXPECT_NO_THROW(dlg->Control(entry.id)) << "no control " << entry.id;
        if (entry.event == CCutterDlg::MapEvent::Command) {
            // `insert(...).second` is false when the id is already in the set, which catches a
            // control mapped to two Command entries.
            EXPECT_TRUE(commands.insert(entry.id).second) << "mapped twice: " << entry.id;
        }
    }
    qsizetype buttons = 0;
    // Counts the buttons among the addressed controls. The check box counts too, since QCheckBox
    // is a QAbstractButton.
    for (int id : kAddressedControls) {
        if (qobject_cast<QAbstractButton*>(dlg->Control(id))) {
            ++buttons;
            EXPECT_EQ(commands.count(id), 1u) << "button " << id << " is not mapped";
        }
    }
    // `findChildren` searches recursively. A button nested anywhere in the window that is not
    // among the addressed controls makes the totals differ.
    EXPECT_EQ(dlg->findChildren<QAbstractButton*>().size(), buttons) << "a button the program does not address";
    // Gives an empty string when no box has been shown yet, so a check on a missing box fails by
    // comparison instead of reading past the end.
    auto lastBox = [this] { return services.boxes.empty() ? std::string() : services.boxes.back().text; };
    // The cases run in order and share state. The Open click first makes dialog 1, left cancelled
    // with nothing queued. Replay with no file then asks for dialog 2, and Exit comes last because
    // it hides the window.
    const struct {
        int id;
        std::function<void()> check;
    } cases[] = {
        {IDOK,
         [&] {
             ASSERT_EQ(services.dialogs.size(), 1u);
             const FileDialogParams& s = services.dialogs.back();
             EXPECT_FALSE(s.save);
             EXPECT_EQ(s.defaultExt, "mp3");
             EXPECT_EQ(s.initialName, "*.mp3");
             EXPECT_EQ(s.filter, "mp3歌曲文件(*.mp3)|*.mp3|");
             EXPECT_TRUE(s.mustExist);
         }},
        {IDC_BTN_REPLAY,
         [&] {
             EXPECT_EQ(services.dialogs.size(), 2u);  // no file yet: the Open dialog first
             EXPECT_NE(dlg->Timer(TIMER_SECONDS), nullptr);
             EXPECT_TRUE(dlg->Control(IDC_BTN_PREVIEW)->isEnabled());
         }},
        {IDC_BTN_STOP, [&] { EXPECT_EQ(Text(IDC_STATIC_STATUS).toStdString(), "状态：停止"); }},
        {IDC_BTN_SET_START, [&] { EXPECT_EQ(lastBox(), "MP3音频文件必须在播放状态才能设置当前起始点！"); }},
        {IDC_BTN_SET_END, [&] { EXPECT_EQ(lastBox(), "MP3音频文件必须在播放状态才能设置结束点！"); }},
        {IDC_CHECK_MANUAL,
         [&] {
             EXPECT_TRUE(dlg->Control(IDC_EDIT_START)->isEnabled());
             EXPECT_FALSE(dlg->Control(IDC_BTN_SET_START)->isEnabled());
         }},
        {IDC_BTN_PREVIEW, [&] { EXPECT_EQ(lastBox(), "无法欣赏新截取的MP3文件，可能没有截取！"); }},
        {IDC_BTN_SAVE,
         [&] {
             EXPECT_EQ(lastBox(), "无法保存新的MP3文件，可能没有截取成功！");
             EXPECT_EQ(services.boxes.back().icon, MessageIcon::Warning);
             EXPECT_EQ(services.boxes.back().caption, g_strAppTitle);
             EXPECT_EQ(services.boxes.back().owner, dlg.get());
         }},
        {IDC_STATIC_CREDIT,
         [&] {
             ASSERT_EQ(services.urls.size(), 1u);
             EXPECT_EQ(services.urls[0].toString().toStdString(), "http://www.zelvano.example/x/");
         }},
        {IDCANCEL, [&] { EXPECT_FALSE(dlg->isVisible()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Preview starts disabled, and a disabled button ignores the click, so it is enabled by
        // hand first.
        if (c.id == IDC_BTN_PREVIEW)
            dlg->EnableControl(IDC_BTN_PREVIEW, true);
        Click(c.id);  // the credit label is disabled and still takes the click
        c.check();
    }
}

TEST_F(WindowTest, SaveAsDialogIsAskedForWithTheSaveSettings)
{
    // A 60 s song with the range 1 to 2 s typed by hand gives a range the Save button accepts, so
    // it goes on to ask for a file name.
    OpenSong(60000);
    Click(IDC_CHECK_MANUAL);
    Type(IDC_EDIT_START, "1");
    Type(IDC_EDIT_END, "2");
    Click(IDC_BTN_SAVE);  // cancelled: no message
    // One Open dialog from `OpenSong` and one Save dialog. Nothing is queued for the second, so it
    // ends cancelled.
    ASSERT_EQ(services.dialogs.size(), 2u);
    const FileDialogParams& s = services.dialogs.back();
    EXPECT_TRUE(s.save);
    EXPECT_EQ(s.defaultExt, "MP3");
    EXPECT_EQ(s.filter, "MP3文件|*.*|");
    EXPECT_EQ(s.initialName, "");
    EXPECT_EQ(s.initialFolder, dir.path()) << "Save As opens in the song's folder";
    EXPECT_TRUE(services.boxes.empty());
}

TEST_F(WindowTest, ReleaseOnTheBarSeeksAndTheHandleStaysPutWhileHeld)
{
    OpenSong();
    auto* bar = static_cast<CPositionBar*>(dlg->Control(IDC_SLIDER_POS));
    ASSERT_TRUE(bar->isEnabled());
    // The maximum is the length in whole seconds: 240000 ms / 1000 = 240.
    EXPECT_EQ(bar->maximum(), 240);

    // Groove: a press to the right of the handle moves it; the timers cannot
    // move it back while the button is down.
    const QPoint groove(bar->width() * 3 / 4, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, groove);
    const int pressed = bar->value();
    EXPECT_GT(pressed, 0);
    // While the button is held, a position set by the timers' path must not move the handle.
    dlg->SetSliderPos(1);
    EXPECT_EQ(bar->value(), pressed);
    device.log.clear();
    QTest::mouseRelease(bar, Qt::LeftButton, {}, groove);
    // The release seeks once on device 1, from the handle's second to the end. For example, a
    // handle at 60 logs "play 1 60000 240000".
    EXPECT_EQ(device.log, std::vector<std::string>{"play 1 " + std::to_string(pressed * 1000) + " 240000"});
    EXPECT_NE(dlg->Timer(TIMER_STATUS), nullptr);
    // After the release the bar follows SetSliderPos again.
    dlg->SetSliderPos(5);
    EXPECT_EQ(bar->value(), 5);

    // Handle: a drag from the handle to the middle seeks to where it was let go.
    dlg->SetSliderPos(0);
    device.log.clear();
    // The press lands 3 pixels in from the left, where the handle sits at 0, so the press grabs
    // the handle instead of paging.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(3, bar->height() / 2));
    // A move with the left button held drags the handle to the bar's middle.
    QMouseEvent move(QEvent::MouseMove, QPointF(bar->width() / 2, bar->height() / 2), bar->mapToGlobal(QPointF(bar->width() / 2, bar->height() / 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
    // About half of 240, allowing ten seconds for how the style maps pixels past the handle's
    // width.
    EXPECT_NEAR(bar->value(), 120, 10);
    EXPECT_EQ(device.log, std::vector<std::string>{"play 1 " + std::to_string(bar->value() * 1000) + " 240000"});
}

TEST_F(WindowTest, TimersRestartWhenSetAgainAndTickIntoTheHandler)
{
    // Killing a timer that was never set is harmless and leaves none running.
    dlg->KillTimer(TIMER_SECONDS);
    // No timer object exists after killing one that was never set.
    EXPECT_EQ(dlg->Timer(TIMER_SECONDS), nullptr);

    // Set again once a third of its interval has gone, the status timer
    // starts the interval anew.
    dlg->SetTimer(TIMER_STATUS, 300);
    ASSERT_NE(dlg->Timer(TIMER_STATUS), nullptr);
    EXPECT_EQ(dlg->Timer(TIMER_STATUS)->interval(), 300);
    // (Should it tick meanwhile, its handler stops it; setting it again still
    // starts a whole interval.)
    ASSERT_TRUE(WaitFor(
        [&] { return !dlg->Timer(TIMER_STATUS) || dlg->Timer(TIMER_STATUS)->remainingTime() <= 200; }, 3000));
    dlg->SetTimer(TIMER_STATUS, 300);
    // More than 200 ms left means the second SetTimer began a whole new interval and did not keep
    // the old one.
    EXPECT_GT(dlg->Timer(TIMER_STATUS)->remainingTime(), 200);
    dlg->KillTimer(TIMER_STATUS);
    EXPECT_EQ(dlg->Timer(TIMER_STATUS), nullptr);

    // Replay with nothing chosen: total 0, so the first real tick (the status
    // timer's, after 300 ms) reports the end and stops both timers.
    dlg->SetDlgItemText(IDC_STATIC_STATUS, "");
    // No answer is queued, so the Open dialog this click asks for ends cancelled and playback
    // starts with nothing chosen.
    Click(IDC_BTN_REPLAY);
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_STATIC_STATUS) == "状态：播放完毕"; }, 3000))
        << Text(IDC_STATIC_STATUS).toStdString();
    EXPECT_EQ(dlg->Timer(TIMER_SECONDS), nullptr);
    EXPECT_EQ(dlg->Timer(TIMER_STATUS), nullptr);
}

// Over every part of the label, whatever the screen position says: under a
// window manager the toolkit's idea of where the window sits can be off by
// the frame, so only the event's own position in the label may count.
TEST_F(WindowTest, HandCursorOverTheWholeCreditLabelOnly)
{
    QWidget* credit = dlg->Control(IDC_STATIC_CREDIT);
    const QRect r = credit->rect();
    // Added to every global position, so a handler that used global coordinates would see points
    // outside the label at its edges.
    const QPoint frameError(3, 22);  // what a title bar does to a wrong global position
    // Parks the real cursor over the Open button, so code that reads the cursor's own position
    // would find it off the label.
    QCursor::setPos(dlg->Control(IDOK)->mapToGlobal(QPoint(2, 2)));  // and a cursor position elsewhere

    const QPoint entry = r.topLeft();
    QEnterEvent enter(entry, entry, credit->mapToGlobal(entry) + frameError);
    QApplication::sendEvent(credit, &enter);
    // The hand is set on the dialog itself, not on the label, and WA_SetCursor shows that a cursor
    // was set there.
    EXPECT_TRUE(dlg->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(dlg->cursor().shape(), Qt::PointingHandCursor) << "on entering at the corner";
    // The four corners, the centre, and points on the bottom and top edges. QRect's right and
    // bottom are inclusive, at width-1 and height-1.
    for (const QPoint p : {r.topLeft(), r.topRight(), r.center(), r.bottomLeft(), r.bottomRight(),
                           QPoint(r.width() / 4, r.height() - 1), QPoint(r.width() * 3 / 4, 0)}) {
        QMouseEvent move(QEvent::MouseMove, p, credit->mapToGlobal(p) + frameError, Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(credit, &move);
        EXPECT_EQ(dlg->cursor().shape(), Qt::PointingHandCursor) << p.x() << "," << p.y();
    }

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(credit, &leave);
    // Leaving the label puts back the arrow.
    EXPECT_EQ(dlg->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, MissingControlInTheTemplateFailsAtStartUp)
{
    QFile in(CCutterDlg::kTemplatePath);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Reads the real template, drops every control whose id is IDC_STATIC_CREDIT, and writes the
    // rest to a file in the temporary folder.
    QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray controls;
    for (const QJsonValue& c : root["controls"].toArray())
        if (c.toObject()["id"].toInt() != IDC_STATIC_CREDIT)
            controls.append(c);
    root["controls"] = controls;
    const std::string path = dir / "broken.json";
    WriteBytes(path, QJsonDocument(root).toJson().toStdString());

    try {
        // Building the dialog from the reduced template must throw TemplateError. FAIL is reached
        // only if the constructor returns normally.
        CCutterDlg broken(device, services, nullptr, QString::fromStdString(path));
        FAIL() << "a template without the credit label was accepted";
    } catch (const TemplateError& e) {
        // The error text must name the id "1023".
        EXPECT_NE(std::string(e.what()).find("1023"), std::string::npos) << e.what();
    }
}

TEST(CreditAddressTest, StoredScrambledAndUnscrambledToTheMakersPage)
{
    // The stored form must not contain the readable name and must have no NUL byte.
    const std::string_view stored = ScrambledCreditAddress();
    // The stored form is 29 bytes long.
    EXPECT_EQ(stored.size(), 29u);
    EXPECT_EQ(stored.find("zelvano"), std::string_view::npos);
    EXPECT_EQ(stored.find('\0'), std::string_view::npos);
    EXPECT_EQ(UnscrambleText(stored), "http://www.zelvano.example/x/");

    // No length limit, and scrambling twice gives the text back.
    const std::string longText(5000, 'q');
    // Applying the transform twice returns the input. A 5000-character text shows the transform
    // has no length limit.
    EXPECT_EQ(UnscrambleText(UnscrambleText(longText)), longText);
}

TEST(FileFilterTest, TranslatesPipeSeparatedFilters)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"mp3歌曲文件(*.mp3)|*.mp3|", "mp3歌曲文件(*.mp3)"},
        {"MP3文件|*.*|", "MP3文件 (*)"},
        {"Audio|*.mp3;*.wav|All|*.*|", "Audio (*.mp3 *.wav);;All (*)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateFileFilter(c.in).toStdString(), c.out) << c.in;
}

// The real seams, inspected while they are up and then dismissed.
TEST(QtDialogServicesTest, MessageBoxesAreOwnedAndCarryOneOkAndTheirIcon)
{
    QWidget owner;
    QFont ownerFont;
    ownerFont.setFamilies({"AR PL UMing CN", "Noto Sans CJK SC"});
    ownerFont.setPointSize(9);
    // The box's labels and buttons must take on this owner font, both its families and its 9-point
    // size.
    owner.setFont(ownerFont);
    CQtDialogServices services;
    for (MessageIcon icon : {MessageIcon::Warning, MessageIcon::Information}) {
        QMessageBox* seen = nullptr;
        QString title, text;
        QMessageBox::Icon seenIcon{};
        QList<QAbstractButton*> buttons;
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!seen)
                return;
            title = seen->windowTitle();
            text = seen->text();
            seenIcon = seen->icon();
            buttons = seen->buttons();
            EXPECT_EQ(seen->parentWidget(), &owner);
            // The owner's face for every part, text and button alike.
            for (QWidget* part : seen->findChildren<QWidget*>())
                if (qobject_cast<QLabel*>(part) || qobject_cast<QAbstractButton*>(part)) {
                    EXPECT_EQ(part->font().families(), ownerFont.families()) << part->metaObject()->className();
                    EXPECT_EQ(part->font().pointSize(), 9);
                }
            seen->button(QMessageBox::Ok)->click();
        });
        // The message is written with "\r\n" breaks. The box shows them as "\n", as the
        // expectation below requires.
        services.MessageBox(&owner, g_strAppTitle, "打开文件\r\n/x.mp3\r\n失败，请重新保存。", icon);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(title.toStdString(), g_strAppTitle);
        EXPECT_EQ(text.toStdString(), "打开文件\n/x.mp3\n失败，请重新保存。");
        // Exactly one button, the OK button.
        EXPECT_EQ(buttons.size(), 1);
        EXPECT_EQ(seenIcon, icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information);
    }
}

TEST(QtDialogServicesTest, FileDialogsUseQtsOwnDialogWithTheRequestedSettings)
{
    QWidget owner;
    CQtDialogServices services;
    TempDir songFolder;
    FileDialogParams save;
    save.save = true;
    save.defaultExt = "MP3";
    save.filter = "MP3文件|*.*|";
    save.initialFolder = songFolder.path();
    bool inspected = false;
    // Runs inside the Save dialog's event loop. Rejecting the dialog makes the FileDialog call
    // return nullopt.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        inspected = true;
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        // Qt's own widget dialog is required, which is also what lets the children named
        // "fileNameEdit" and "treeView" be found below.
        EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
        // The dialog must not ask before overwriting, so an existing target is left to the
        // program's own check.
        EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(d->defaultSuffix(), "MP3");
        EXPECT_EQ(d->nameFilters(), QStringList{"MP3文件 (*)"});
        // In the song's folder, with no file name.
        EXPECT_EQ(d->directory().absolutePath().toStdString(), songFolder.path());
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            EXPECT_EQ(name->text().toStdString(), "");
        else
            ADD_FAILURE() << "the dialog has no file name field";
        // Chinese sizes and dates, and no column narrower than its contents.
        EXPECT_NE(dynamic_cast<QAbstractProxyModel*>(d->proxyModel()), nullptr);
        auto* view = d->findChild<QTreeView*>("treeView");
        if (view) {
            // The name column takes the spare width, and each other column is sized to its
            // contents.
            EXPECT_EQ(view->header()->sectionResizeMode(0), QHeaderView::Stretch);
            for (int column = 1; column < view->header()->count(); ++column)
                EXPECT_EQ(view->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
            EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString().toStdString(), "大小");
        } else {
            ADD_FAILURE() << "the dialog has no detail view";
        }
        d->reject();
    });
    // `inspected` shows that the timer really found the dialog. Without it, a missing dialog would
    // pass silently.
    EXPECT_EQ(services.FileDialog(&owner, save), std::nullopt);
    EXPECT_TRUE(inspected);

    // A scripted answer replaces exactly one Open dialog.
    services.AnswerNextOpen("/tmp/a.mp3");
    EXPECT_EQ(services.FileDialog(&owner, FileDialogParams{}), std::optional<std::string>("/tmp/a.mp3"));
}

TEST(ResourcesTest, VersionBlockAndIconAreCompiledIn)
{
    const VersionInfo v = LoadVersionInfo();
    // The block is generated from the project's version: all four numbers
    // in the binary fields, the first two in the strings.
    EXPECT_EQ(v.fileVersion, ORVIKTA_VERSION);
    EXPECT_EQ(v.productVersion, ORVIKTA_VERSION);
    EXPECT_EQ(v.fileVersionString, ORVIKTA_VERSION_SHORT);
    EXPECT_EQ(v.productVersionString, ORVIKTA_VERSION_SHORT);
    // The language and code page are compared as the stored values.
    EXPECT_EQ(v.language, "0804");
    EXPECT_EQ(v.codePage, 1200);
    const QList<QSize> sizes = AppIcon().availableSizes();
    // Each listed square size must be available in the application icon.
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;

    // The 16-pixel icon is drawn for its size: every pixel wholly one of the
    // drawing's few colours or wholly clear, none of the blended shades a
    // reduction of the large drawing gives.
    const QImage small(QStringLiteral(":/icons/orvikta-16.png"));
    ASSERT_EQ(small.size(), QSize(16, 16));
    std::set<QRgb> colours;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Every pixel must be fully clear or fully opaque, and at most six opaque colours may
            // appear.
            const QRgb p = small.pixel(x, y);
            EXPECT_TRUE(qAlpha(p) == 0 || qAlpha(p) == 255) << x << "," << y << " alpha " << qAlpha(p);
            if (qAlpha(p) == 255)
                colours.insert(p);
        }
    }
    EXPECT_LE(colours.size(), 6u);
}


// The window as people meet it: readable, unclipped, opened from outside.

TEST_F(WindowTest, DisabledEditTextAndCreditLineAreReadable)
{
    // Both edit boxes start disabled, so they are measured in their disabled colours: text against
    // base.
    for (int id : {IDC_EDIT_START, IDC_EDIT_END}) {
        QWidget* w = dlg->Control(id);
        ASSERT_FALSE(w->isEnabled());
        const QPalette& p = w->palette();
        // The ratio is printed for the log as well as checked, so a failure shows both colours.
        const double ratio = ContrastRatio(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Disabled, QPalette::Base));
        std::printf("edit %d: disabled text %s on %s, %.2f:1\n", id,
                    qPrintable(p.color(QPalette::Disabled, QPalette::Text).name()),
                    qPrintable(p.color(QPalette::Disabled, QPalette::Base).name()), ratio);
        EXPECT_GE(ratio, kMinTextContrast) << id;
    }

    QWidget* credit = dlg->Control(IDC_STATIC_CREDIT);
    ASSERT_FALSE(credit->isEnabled());
    const QPalette& p = credit->palette();
    // The credit label is disabled, and it uses window text against window instead of the edit
    // colours.
    const double ratio = ContrastRatio(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Disabled, QPalette::Window));
    std::printf("credit: disabled text %s on %s, %.2f:1\n", qPrintable(p.color(QPalette::Disabled, QPalette::WindowText).name()),
                qPrintable(p.color(QPalette::Disabled, QPalette::Window).name()), ratio);
    EXPECT_GE(ratio, kMinTextContrast);
}

// The marked start in its disabled box and the disabled credit line, as
// drawn. At the usual scale the dialog's 12-pixel Chinese face draws from its
// bitmap strikes (res/crisp-text.conf), so its strokes are whole pixels of the
// set colour; at twice the scale there is no strike and the outlines stay
// smooth. Also run at twice the scale (ctest: ui_window_test_2x).
TEST_F(WindowTest, DisabledTextIsDrawnInFullInkAtStrikeSizes)
{
    // Puts 128 in the disabled start box, so the box has text to draw.
    dlg->SetDlgItemInt(IDC_EDIT_START, 128);
    const struct {
        int id;
        QPalette::ColorRole text, ground;
        // The frame is left out by this many logical pixels. It is scaled by the device pixel
        // ratio, so 3 becomes 6 at twice the scale.
        int inset;  // logical pixels of frame to leave out
    } cases[] = {
        {IDC_EDIT_START, QPalette::Text, QPalette::Base, 3},
        {IDC_STATIC_CREDIT, QPalette::WindowText, QPalette::Window, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = dlg->Control(c.id);
        ASSERT_FALSE(w->isEnabled());
        const QFontInfo face(w->font());
        // The bitmap-strike check holds only for the expected face. Any other face skips the test.
        if (!face.family().contains("AR PL UMing"))
            GTEST_SKIP() << "the dialog's face here is " << face.family().toStdString() << ", which has no strikes";
        const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double scale = shot.devicePixelRatio();
        const QColor ink = w->palette().color(QPalette::Disabled, c.text);
        const QColor ground = w->palette().color(QPalette::Disabled, c.ground);
        const int inset = static_cast<int>(c.inset * scale);
        int inkPixels = 0, exact = 0;
        std::set<QRgb> shades;
        // Starts at 1.0, the ratio of the ground to itself, and rises to the strongest ink pixel's
        // contrast.
        double darkest = 1.0;
        for (int y = inset; y < shot.height() - inset; ++y) {
            for (int x = inset; x < shot.width() - inset; ++x) {
                const QColor p = shot.pixelColor(x, y);
                // Pixels exactly the ground colour are background and are not counted.
                if (p.rgb() == ground.rgb())
                    continue;
                ++inkPixels;
                exact += p.rgb() == ink.rgb();
                shades.insert(p.rgb());
                darkest = std::max(darkest, ContrastRatio(p, ground));
            }
        }
        std::printf("control %d at %gx (%s %dpx): %d text pixels, %d of them %s, %zu shades, darkest %.2f:1\n", c.id,
                    scale, qPrintable(face.family()), face.pixelSize(), inkPixels, exact, qPrintable(ink.name()),
                    shades.size(), darkest);
        ASSERT_GT(inkPixels, 0) << "no text drawn";
        EXPECT_GE(darkest, kMinTextContrast);
        // At scale 1 with the face at 11 to 16 pixels, a strike is drawn, so more than half the
        // ink pixels must be exactly the set colour. Otherwise anti-aliased outlines must show
        // more than three shades.
        if (face.pixelSize() * scale >= 11 && face.pixelSize() * scale <= 16 && scale == 1.0) {
            EXPECT_GT(exact * 2, inkPixels) << "most text pixels should be the set colour";
        } else {
            EXPECT_GT(shades.size(), 3u) << "without a strike the outlines should stay smooth";
        }
    }
}

// Also run at twice the scale (ctest: ui_window_test_2x).
TEST_F(WindowTest, CheckBoxIndicatorFitsItsControl)
{
    auto* box = static_cast<QCheckBox*>(dlg->Control(IDC_CHECK_MANUAL));
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    // The indicator rectangle comes from the style, using an option built from the check box
    // itself.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    EXPECT_TRUE(box->rect().contains(indicator))
        << "indicator " << indicator.y() << "+" << indicator.height() << " in a box of height " << box->height();
    // The indicator may be at most 2 pixels shorter than the box.
    EXPECT_GE(indicator.height(), box->height() - 2);  // not shrunk more than needed
    const QRect label = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    // The label must start at or after the indicator's right edge, so the two never overlap.
    EXPECT_GE(label.left(), indicator.right());
}

TEST_F(WindowTest, StatusLineKeepsEveryGlyphForLongSongs)
{
    auto* status = static_cast<QLabel*>(dlg->Control(IDC_STATIC_STATUS));
    // Every line must fit this content width.
    const int width = status->contentsRect().width();
    // The smallest pixel size the label may shrink to, derived from the dialog's own pixel size.
    const int minPx = MinReadablePixelSize(QFontInfo(dlg->font()).pixelSize());
    const struct {
        const char* text;
        const char* shown;  // nullptr: the text itself
    } cases[] = {
        {"状态：播放[12345/240000]", nullptr},
        {"状态：播放[1147416/1237715]", nullptr},              // 7 digits: songs up to 2.7 hours
        {"状态：播放[98765432/99999999]", nullptr},            // 8 digits: 27 hours
        {"状态：播放[123456789/999999999]", "播放[123456789/999999999]"},
        {"状态：播放完毕", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dlg->SetDlgItemText(IDC_STATIC_STATUS, c.text);
        // With a null `shown`, the label must show the text unchanged.
        const std::string expected = c.shown ? c.shown : c.text;
        EXPECT_EQ(status->text().toStdString(), expected);
        EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(status->text()), width);
        // However long the line, the shrunk font stays at or above the readable minimum.
        EXPECT_GE(QFontInfo(status->font()).pixelSize(), minPx);
    }
    // A short line afterwards is back at the window's size.
    EXPECT_EQ(QFontInfo(status->font()).pixelSize(), QFontInfo(dlg->font()).pixelSize());

    // Past 31 bits both numbers print negative: still no glyph lost.
    dlg->SetDlgItemText(IDC_STATIC_STATUS, "状态：播放[-2147483648/-1294967296]");
    EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(status->text()), width);
}

TEST_F(WindowTest, LongFileNameIsElidedInTheCaptionWithThePathAsTooltip)
{
    const std::string name = "很长的文件名_有下划线_从旧光盘复制_第二部分_最终版本_无损转码_备份.mp3";
    const std::string path = dir / name;
    WriteBytes(path, std::string("x"));
    device.lengths[path] = 60000;
    // The path is queued as the answer to the Open dialog that the click asks for.
    services.answers.push_back(path);
    Click(IDOK);
    auto* group = static_cast<CGroupFrame*>(dlg->Control(IDC_GROUP_FILE));
    // The control's own text keeps the whole name. Only the drawn title is shortened.
    EXPECT_EQ(Text(IDC_GROUP_FILE).toStdString(), "打开MP3文件--->[" + name + "]");
    const QString shown = group->DisplayedTitle();
    EXPECT_TRUE(shown.startsWith("打开MP3文件--->[很长的文件名_")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("_备份.mp3]")) << shown.toStdString();
    // The drawn title is cut in the middle with U+2026, keeping its start and its end.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The drawn title ends within the frame's width.
    EXPECT_LE(group->TitleRect().right(), group->width());
    EXPECT_EQ(group->toolTip().toStdString(), path);

    // The tooltip shows over the caption, though the frame lets the mouse through.
    const QPoint over = group->mapTo(dlg.get(), group->TitleRect().center());
    // The help event goes to the dialog at the caption's centre. The frame lets the mouse through,
    // so the dialog must find the frame's tooltip itself.
    QHelpEvent help(QEvent::ToolTip, over, dlg->mapToGlobal(over));
    QApplication::sendEvent(dlg.get(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), path);
    QToolTip::hideText();
}

TEST_F(WindowTest, KeyMovesOfTheBarSeekLikeARelease)
{
    OpenSong();
    auto* bar = static_cast<CPositionBar*>(dlg->Control(IDC_SLIDER_POS));
    bar->setFocus();
    // The cases run in order, each starting from the value the previous one left.
    dlg->SetSliderPos(100);
    // From 100: Right to 101, Left back to 100, PageUp to 100 plus the page step, Home to 0, Home
    // again with no move, End to 240, and Up at 240 with no move.
    const struct {
        Qt::Key key;
        int to;  // -1: no move, no seek
    } cases[] = {
        {Qt::Key_Right, 101}, {Qt::Key_Left, 100},  {Qt::Key_PageUp, 100 + bar->pageStep()},
        {Qt::Key_Home, 0},    {Qt::Key_Home, -1},   {Qt::Key_End, 240},
        {Qt::Key_Up, -1},  // already at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        device.log.clear();
        // The status timer is killed first, so the check below proves the key restarted it.
        dlg->KillTimer(TIMER_STATUS);
        QTest::keyClick(bar, c.key);
        if (c.to < 0) {
            // A key that leaves the value where it was must not seek at all.
            EXPECT_TRUE(device.log.empty());
            continue;
        }
        EXPECT_EQ(bar->value(), c.to);
        // Each move seeks like a release, from the new second to the end. For example, End logs
        // "play 1 240000 240000".
        EXPECT_EQ(device.log, std::vector<std::string>{"play 1 " + std::to_string(c.to * 1000) + " 240000"});
        EXPECT_NE(dlg->Timer(TIMER_STATUS), nullptr);  // OnSliderReleased restarts it
    }
}

TEST_F(WindowTest, BusyCursorFromTheSaveChoiceToTheMessage)
{
    OpenSong(60000);
    Click(IDC_CHECK_MANUAL);
    // A 60 s song with the range 1 to 2 s, as in the Save As test, so Save goes on to ask for a
    // file name.
    Type(IDC_EDIT_START, "1");
    Type(IDC_EDIT_END, "2");

    services.order.clear();
    Click(IDC_BTN_SAVE);  // cancelled
    // A cancelled choice shows no busy cursor and no message.
    EXPECT_EQ(services.order, std::vector<std::string>{"save dialog"});

    for (const std::string& out : {dir / "cut.mp3", dir / "song.mp3"}) {  // saved; refused as existing
        SCOPED_TRACE(out);
        services.order.clear();
        services.answers.push_back(out);
        Click(IDC_BTN_SAVE);
        // After a chosen name, the busy cursor shows before the work, idle comes back before the
        // message box, and the box comes last.
        EXPECT_EQ(services.order, (std::vector<std::string>{"save dialog", "busy", "idle", "box"}));
    }
}

TEST_F(WindowTest, OpenPathOpensAsIfChosenAndWarnsOfAMissingFile)
{
    // The name is in GBK bytes, so the path holds bytes that are not UTF-8.
    const std::string gbkName = [] {
        QStringEncoder gbk("GBK");
        return QByteArray(gbk(QStringLiteral("夏日之歌.mp3"))).toStdString();
    }();
    const std::string gbkPath = dir / gbkName;
    WriteBytes(gbkPath, std::string("x"));
    device.lengths[gbkPath] = 90000;
    const struct {
        std::string path;
        const char* caption;
    } cases[] = {
        {Song(), "打开MP3文件--->[song.mp3]"},
        {gbkPath, "打开MP3文件--->[夏日之歌.mp3]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        device.log.clear();
        // Opens directly, with no dialog. Each case replaces the song opened before it.
        dlg->OpenPath(c.path);
        EXPECT_EQ(g_strFilePath, c.path);  // the raw bytes, for the device and the save
        EXPECT_EQ(Text(IDC_GROUP_FILE).toStdString(), c.caption);
        ASSERT_GE(device.log.size(), 2u);
        // The second-to-last log entry is the open of the raw path on the current device id. The
        // last is the play from 0 to the length recorded for that path.
        EXPECT_EQ(device.log[device.log.size() - 2], "open " + c.path + " -> " + std::to_string(g_wDeviceId));
        EXPECT_EQ(device.log.back(), "play " + std::to_string(g_wDeviceId) + " 0 " + std::to_string(device.lengths[c.path]));
        EXPECT_NE(dlg->Timer(TIMER_SECONDS), nullptr);
    }
    EXPECT_TRUE(services.dialogs.empty());  // no Open dialog was shown
    EXPECT_TRUE(services.boxes.empty());

    const std::string before = Text(IDC_GROUP_FILE).toStdString();
    device.log.clear();
    // A missing file and a folder both give the missing-source warning.
    for (const std::string& missing : {dir / "gone.mp3", dir.path()}) {
        dlg->OpenPath(missing);
        ASSERT_FALSE(services.boxes.empty());
        EXPECT_EQ(services.boxes.back().text, kMsgSourceMissing);
        EXPECT_EQ(services.boxes.back().icon, MessageIcon::Warning);
    }
    EXPECT_TRUE(services.dialogs.empty());
    // No device call is made for a path that is refused.
    EXPECT_TRUE(device.log.empty());
    // The caption still shows the song opened before.
    EXPECT_EQ(Text(IDC_GROUP_FILE).toStdString(), before);
}

TEST_F(WindowTest, DroppedMp3OpensAndAnythingElseIsRefused)
{
    QStringEncoder gbk("GBK");
    const std::string gbkName = QByteArray(gbk(QStringLiteral("秋天.mp3"))).toStdString();
    const std::string mp3 = dir / gbkName;
    WriteBytes(mp3, std::string("x"));
    device.lengths[mp3] = 30000;
    WriteBytes(dir / "notes.txt", std::string("x"));
    // Percent-encodes the raw bytes, keeping slashes, and ends each entry with CRLF, as in a
    // uri-list.
    auto uri = [](const std::string& path) {
        return "file://" + QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/") + "\r\n";
    };

    auto drag = [&](QMimeData* data) {
        // The point is in dialog coordinates over the start edit box. The enter event is sent to
        // the dialog, so the dialog decides whether to accept.
        const QPoint at = dlg->Control(IDC_EDIT_START)->geometry().center();  // over an edit box too
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &enter);
        return enter.isAccepted();
    };
    const struct {
        const char* name;
        QByteArray format, data;
        bool accepted;
    } refused[] = {
        {"text file", "text/uri-list", uri(dir / "notes.txt"), false},
        {"missing mp3", "text/uri-list", uri(dir / "gone.mp3"), false},
        {"remote mp3", "text/uri-list", "http://example.com/a.mp3\r\n", false},
        {"plain text", "text/plain", "hello", false},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        QMimeData data;
        data.setData(r.format, r.data);
        EXPECT_EQ(drag(&data), r.accepted);
    }
    // The edit box takes no drops itself, so drops over it reach the dialog.
    EXPECT_FALSE(dlg->Control(IDC_EDIT_START)->acceptDrops());

    QMimeData data;
    // The list holds the mp3 first and a text file after it. The drag is accepted because one
    // entry is a usable mp3.
    data.setData("text/uri-list", uri(mp3) + uri(dir / "notes.txt"));
    ASSERT_TRUE(drag(&data));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The open may happen after the drop returns, so the test waits up to 2 s for the path.
    ASSERT_TRUE(WaitFor([&] { return g_strFilePath == mp3; }, 2000));
    EXPECT_EQ(Text(IDC_GROUP_FILE).toStdString(), "打开MP3文件--->[秋天.mp3]");
    // Plays the dropped song from 0 to its length of 30000 ms.
    EXPECT_EQ(device.log.back(), "play " + std::to_string(g_wDeviceId) + " 0 30000");
}

TEST_F(WindowTest, EveryControlHasAnAccessibleName)
{
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dlg.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "Zelvano  Orvikta(zelvano.example)");
    // The map is keyed by name, so a repeated name keeps only its last role. The count check below
    // therefore shows only that a name is present.
    std::map<std::string, QAccessible::Role> named;
    int children = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        ASSERT_NE(child, nullptr);
        ++children;
        const QString name = child->text(QAccessible::Name);
        // Every child needs a non-blank name, including the marquee label whose own text starts
        // empty.
        EXPECT_FALSE(name.trimmed().isEmpty()) << "unnamed control, role " << child->role() << " at "
                                               << child->rect().x() << "," << child->rect().y();
        named[name.toStdString()] = child->role();
    }
    // One accessible child for each of the 24 controls in kDesign.
    EXPECT_EQ(children, 24);
    const struct {
        const char* name;
        QAccessible::Role role;
    } expected[] = {
        {"截取起始点(秒)", QAccessible::EditableText}, {"截取终止点(秒)", QAccessible::EditableText},
        {"播放位置(秒)", QAccessible::Slider},          {"打开MP3", QAccessible::Button},
        {"点击此处切换到手工输入所要截取的秒数范围", QAccessible::CheckBox},
        {"状态：未打开文件", QAccessible::StaticText},  {"程序图标", QAccessible::Graphic},
        {"打开MP3文件", QAccessible::Grouping},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(named.count(e.name), 1u);
        EXPECT_EQ(named[e.name], e.role);
    }
}

TEST(TranslationsTest, FileDialogTypesAreChinese)
{
    // Installs the translations on the running application before the Qt classes below look up
    // their strings.
    InstallChineseTranslations(*QCoreApplication::instance());
    TempDir dir;
    QFileIconProvider icons;
    // The icon provider's type for a folder must come out in Chinese.
    EXPECT_EQ(icons.type(QFileInfo(QString::fromStdString(dir.path()))).toStdString(), "文件夹");
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Unknown").toStdString(), "未知");
}

TEST(ChineseFileColumnsTest, SizesAndDatesInChinese)
{
    TempDir dir;
    WriteBytes(dir / "a.mp3", std::string(3000, 'x'));
    QFileSystemModel files;
    const QModelIndex root = files.setRootPath(QString::fromStdString(dir.path()));
    // QFileSystemModel fills its rows in the background, so the test waits for the single file.
    ASSERT_TRUE(WaitFor([&] { return files.rowCount(root) == 1; }, 3000));
    // Built with no parent and owned by the unique_ptr. `files` is declared earlier, so it
    // outlives the proxy.
    std::unique_ptr<QAbstractProxyModel> proxy(NewChineseFileColumns(nullptr));
    proxy->setSourceModel(&files);
    const QModelIndex a = proxy->mapFromSource(files.index(0, 0, root));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QFileInfo info(QString::fromStdString(dir / "a.mp3"));
    // 3000 bytes is 3000 / 1024 ≈ 2.93 KB, shown with one decimal place as "2.9 KB".
    EXPECT_EQ(proxy->index(a.row(), 1, a.parent()).data().toString().toStdString(), "2.9 KB");
    EXPECT_EQ(proxy->headerData(1, Qt::Horizontal).toString().toStdString(), "大小");
    // The date column must match the Chinese short format for the file's modification time, and
    // that format contains a slash.
    EXPECT_EQ(proxy->index(a.row(), 3, a.parent()).data().toString(),
              chinese.toString(info.lastModified(), QLocale::ShortFormat));
    EXPECT_TRUE(proxy->index(a.row(), 3, a.parent()).data().toString().contains('/'));
    EXPECT_EQ(proxy->index(a.row(), 0, a.parent()).data().toString(), "a.mp3");
}

}  // namespace
