#pragma once

#include <QObject>
#include <QString>

namespace ui {
class CCutterDlg;
class CQtDialogServices;
}  // namespace ui

// Hooks for the end-to-end test, the benchmarks and the screenshot, read from
// the environment at start-up by orvikta-testbed, a build of the window for
// them only (never installed: the program users run reads none of these).
// Each is inert when its variable is unset.
//   ORVIKTA_TEST_OPEN=<mp3>        answer the first Open dialog with this file
//                                  and open it as soon as the window shows
//   ORVIKTA_TEST_CONTROL_MAP=<f>   write "id x y w h" (pixels, relative to the
//                                  dialog) of every control to <f> once shown
//   ORVIKTA_BENCH_FIRST_PAINT=<f>  write the wall clock (ns since the epoch)
//                                  once the window has first been painted to
//                                  <f>, then end the program
//   ORVIKTA_TEST_CLIP_STATE=<f>    write "startMs endMs totalMs" of the clip
//                                  state to <f> after each press of a
//                                  marking button
//   ORVIKTA_BENCH_MAP_FILLED=<f>   write the wall clock (ns since the epoch)
//                                  to <f> once the position bar has the
//                                  level of every step of the song
class CTestHooks : public QObject {
public:
    CTestHooks(ui::CCutterDlg& dlg, ui::CQtDialogServices& services);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WriteControlMap() const;
    void WriteClipState() const;
    // The wall clock, in ns since the epoch, into the file at `path`.
    static void WriteNow(const QString& path);

    ui::CCutterDlg& m_dlg;
    QString m_open, m_controlMap, m_firstPaint, m_clipState, m_mapFilled;
    bool m_shown = false, m_painted = false, m_filled = false;
};
