#pragma once

#include <QSlider>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/LoudnessBackdrop.h"

class QStyleOptionSlider;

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
//
// Behind the groove it draws the open song's level over its length, as far
// as it has been measured, and shades the marked range (LoudnessBackdrop.h).
// Neither changes what the bar does; with no song the bar is drawn as the
// style draws any slider.
class CPositionBar : public QSlider {
    Q_OBJECT
public:
    explicit CPositionBar(QWidget* parent = nullptr);

    void SetRange(int minSec, int maxSec);
    void SetPosition(int sec);
    int Position() const { return value(); }

    // The open song's length and its levels (nullptr while there are none);
    // a length of 0 is no song. The levels belong to the caller, who calls
    // LevelsChanged() when more of them are measured.
    void SetSong(std::uint32_t totalMs, std::shared_ptr<const SongLevels> levels);
    void LevelsChanged();
    // The range the save would cut, shaded; nothing for none.
    void SetMarkedRange(std::optional<std::pair<std::uint32_t, std::uint32_t>> ms);

    // Where the song lies along this bar now (the style's thumb places).
    BarTrack Track() const;
    std::uint32_t SongMs() const { return m_totalMs; }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> MarkedRange() const { return m_marked; }

signals:
    void Released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PaintBackdrop(QPainter& painter);

    bool m_held = false;
    std::uint32_t m_totalMs = 0;
    std::shared_ptr<const SongLevels> m_levels;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_marked;
    // The levels per device pixel column, kept until the levels, the range
    // or the size change.
    std::vector<float> m_columns;
    bool m_columnsValid = false;
};

}  // namespace ui
