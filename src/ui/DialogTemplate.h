#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

namespace ui {

// One control of a dialog template: numeric id, kind, text, rectangle in
// dialog units and style names, as the resource file lists them.
struct ControlTemplate {
    int id = 0;
    QString name;   // symbolic id, e.g. "IDC_BTN_SAVE"
    QString kind;   // button, edit, checkbox, group, trackbar, static, icon
    QString text;
    QRect rect;     // dialog units
    QStringList style;
    QString accessibleName;  // for controls whose text does not name them

    bool HasStyle(const char* s) const { return style.contains(QLatin1String(s)); }
};

// A dialog template loaded from a JSON resource. Controls keep the file's
// order, which is also the tab order.
struct DialogTemplate {
    int id = 0;
    QString name;
    QSize size;  // dialog units
    int fontPointSize = 9;
    QStringList fontFamilies;  // the face first, then fallbacks
    QString caption;           // with "{domain}" still in it
    QStringList style;
    std::vector<ControlTemplate> controls;
};

class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a template. Throws TemplateError naming what is wrong: unreadable
// resource, bad JSON, a control without id, kind or rectangle, or an unknown
// kind. Start-up turns that into a loud failure.
DialogTemplate LoadDialogTemplate(const QString& resourcePath);
DialogTemplate ParseDialogTemplate(const QByteArray& json, const QString& origin);

}  // namespace ui
