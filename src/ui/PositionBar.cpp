#include "ui/PositionBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QSignalBlocker>

namespace ui {

CPositionBar::CPositionBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::NoTicks);
    setTracking(false);
}

void CPositionBar::SetRange(int minSec, int maxSec)
{
    const QSignalBlocker quiet(this);
    setRange(minSec, maxSec);
}

void CPositionBar::SetPosition(int sec)
{
    if (m_held)
        return;
    const QSignalBlocker quiet(this);
    setValue(sec);
}

void CPositionBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_held = true;
    QSlider::mousePressEvent(event);
}

void CPositionBar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_held) {
        m_held = false;
        emit Released();
    }
}

void CPositionBar::keyPressEvent(QKeyEvent* event)
{
    const int before = value();
    QSlider::keyPressEvent(event);
    if (value() != before && !m_held)
        emit Released();
}

void CPositionBar::wheelEvent(QWheelEvent* event)
{
    const int before = value();
    QSlider::wheelEvent(event);
    if (value() != before && !m_held)
        emit Released();
}

}  // namespace ui
