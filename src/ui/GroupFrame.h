#pragma once

#include <QGroupBox>

namespace ui {

// A group box drawn as a dialog draws one: an etched line around the group
// with the title set into the top line, and the inside left as the dialog's
// own background (the toolkit's style tints it, which would show the
// opaque controls inside as patches).
class CGroupFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit CGroupFrame(const QString& title, QWidget* parent = nullptr);

    // The title as drawn: a file name too long for the frame is elided in its
    // middle, keeping the text around it (see ElideFileCaption).
    QString DisplayedTitle() const;
    // Where the title is drawn, in the frame's coordinates.
    QRect TitleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
