#pragma once

#include <QSlider>

namespace ui {

// The position bar. The program sets its range and position in whole seconds
// without any signal reaching the handlers; the one notification it gives is
// Released(), when the left mouse button comes up after a press anywhere on
// the bar (handle or groove), which is when the player seeks. A move made
// from the keyboard (arrows, Page Up/Down, Home, End) or the wheel is over at
// once, so it gives Released() as soon as it has moved the handle.
//
// While the button is held the bar belongs to the user: SetPosition() from
// the timers is ignored, so the handle does not jump back under the mouse.
class CPositionBar : public QSlider {
    Q_OBJECT
public:
    explicit CPositionBar(QWidget* parent = nullptr);

    void SetRange(int minSec, int maxSec);
    void SetPosition(int sec);
    int Position() const { return value(); }

signals:
    void Released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_held = false;
};

}  // namespace ui
