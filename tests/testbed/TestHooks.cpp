/*
 * Drives the cutter dialog for test and benchmark runs from output paths taken from the
 * environment. The constructor connects to dialog signals for clip state and level filling. It
 * installs itself as an event filter only when open, control map or first paint is set. On the
 * first Show it writes the control map and queues an OK command, and on the first Paint it queues
 * a timestamp write and closes the dialog. Each output file is truncated and rewritten whole, and
 * one that cannot be opened is skipped without notice.
 */
#include "TestHooks.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "ui/CutterDlg.h"

using namespace dialog;
using namespace ui;

CTestHooks::CTestHooks(CCutterDlg& dlg, CQtDialogServices& services)
    : m_dlg(dlg), m_open(qEnvironmentVariable("ORVIKTA_TEST_OPEN")),
      m_controlMap(qEnvironmentVariable("ORVIKTA_TEST_CONTROL_MAP")),
      m_firstPaint(qEnvironmentVariable("ORVIKTA_BENCH_FIRST_PAINT")),
      m_clipState(qEnvironmentVariable("ORVIKTA_TEST_CLIP_STATE")),
      m_mapFilled(qEnvironmentVariable("ORVIKTA_BENCH_MAP_FILLED"))
{
    if (!m_mapFilled.isEmpty()) {
        // Fires on every level change, but writes only the first time no step is missing: absent
        // levels or any NaN rmsDb entry means the bar is still unfilled, and m_filled blocks a
        // second write.
        connect(&dlg.LevelFeed(), &CLevelFeed::Changed, this, [this] {
            const auto levels = m_dlg.LevelFeed().Levels();
            if (m_filled || !levels || std::any_of(levels->rmsDb.begin(), levels->rmsDb.end(),
                                                   [](float db) { return std::isnan(db); }))
                return;
            m_filled = true;
            WriteNow(m_mapFilled);
        });
    }
    if (!m_clipState.isEmpty()) {
        // Connected after the dialog's own handlers, so these run after them.
        for (int id : {IDC_BTN_SET_START, IDC_BTN_SET_END})
            connect(static_cast<QAbstractButton*>(dlg.Control(id)), &QAbstractButton::clicked, this,
                    [this] { WriteClipState(); });
    }
    // Clip state and map-filled work through signals alone, so the event filter is needed only for
    // the other three.
    if (m_open.isEmpty() && m_controlMap.isEmpty() && m_firstPaint.isEmpty())
        return;
    // The answer is registered before the window shows, so it is in place for the first Open
    // request.
    if (!m_open.isEmpty())
        services.AnswerNextOpen(m_open.toStdString());
    dlg.installEventFilter(this);
}

bool CTestHooks::eventFilter(QObject* watched, QEvent* event)
{
    // m_shown limits both actions to the first Show, so showing the dialog again does nothing
    // more.
    if (event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        if (!m_controlMap.isEmpty())
            WriteControlMap();
        // The zero-delay timer posts IDOK to the event loop so it runs after Show handling has
        // finished, not inside the filter.
        if (!m_open.isEmpty())
            QTimer::singleShot(0, &m_dlg, [this] { m_dlg.Dispatch(CCutterDlg::MapEvent::Command, IDOK); });
    } else if (event->type() == QEvent::Paint && !m_painted && !m_firstPaint.isEmpty()) {
        m_painted = true;
        // After this paint has been flushed to the screen.
        QTimer::singleShot(0, &m_dlg, [this] {
            WriteNow(m_firstPaint);
            m_dlg.reject();
        });
    }
    // Every event is passed on unchanged; the hooks only observe.
    return QObject::eventFilter(watched, event);
}

void CTestHooks::WriteNow(const QString& path)
{
    // system_clock rather than steady_clock, so the stamp is a wall-clock time another process can
    // compare with its own.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::number(static_cast<qlonglong>(ns)) + "\n");
}

void CTestHooks::WriteClipState() const
{
    QFile out(m_clipState);
    // Reads the shared g_ globals, which the dialog's own click handlers have already updated.
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QString("%1 %2 %3\n").arg(g_dwStartMs).arg(g_dwEndMs).arg(g_dwTotalMs).toUtf8());
}

void CTestHooks::WriteControlMap() const
{
    QFile out(m_controlMap);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    for (int id : kAddressedControls) {
        // w is used unchecked, so every id in kAddressedControls must name an existing control.
        const QWidget* w = m_dlg.Control(id);
        out.write(QString("%1 %2 %3 %4 %5\n").arg(id).arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height()).toUtf8());
    }
}
