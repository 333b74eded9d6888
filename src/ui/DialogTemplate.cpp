/*
 * Reads a dialog template from JSON into a DialogTemplate. LoadDialogTemplate reads the whole
 * resource and hands its bytes to ParseDialogTemplate, which checks the document's shape and
 * copies each field. Every problem ends in Fail, which puts the origin in front of the message and
 * throws TemplateError, so a caller gets either a whole template or an exception.
 */
#include "ui/DialogTemplate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ui {

namespace {

const QStringList kKinds = {"button", "edit", "checkbox", "group", "trackbar", "static", "icon"};

[[noreturn]] void Fail(const QString& origin, const QString& what)
{
    throw TemplateError((origin + ": " + what).toStdString());
}

// A value that is not an array gives an empty list, and an element that is not a string becomes an
// empty string.
QStringList Strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

}  // namespace

DialogTemplate ParseDialogTemplate(const QByteArray& json, const QString& origin)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull() || !doc.isObject())
        Fail(origin, "not a JSON object: " + error.errorString());
    const QJsonObject root = doc.object();

    DialogTemplate t;
    t.id = root.value("id").toInt();
    t.name = root.value("name").toString();
    const QJsonArray size = root.value("size").toArray();
    // Any other length fails, including a missing "size", which reads as an empty array.
    if (size.size() != 2)
        Fail(origin, "size must be [width, height]");
    t.size = QSize(size[0].toInt(), size[1].toInt());
    const QJsonObject font = root.value("font").toObject();
    // A missing or non-numeric pointSize falls back to 9, the same default the struct declares.
    t.fontPointSize = font.value("pointSize").toInt(9);
    t.fontFamilies << font.value("face").toString() << Strings(font.value("fallbacks"));
    t.caption = root.value("caption").toString();
    t.style = Strings(root.value("style"));

    const QJsonArray controls = root.value("controls").toArray();
    // A missing "controls" key reads as an empty array and is refused the same way.
    if (controls.isEmpty())
        Fail(origin, "no controls");
    for (const QJsonValue& v : controls) {
        const QJsonObject o = v.toObject();
        ControlTemplate c;
        // The type is checked first because toInt would quietly give 0 for a missing or
        // non-numeric id.
        if (!o.value("id").isDouble())
            Fail(origin, "control without a numeric id");
        c.id = o.value("id").toInt();
        c.name = o.value("name").toString();
        c.kind = o.value("kind").toString();
        if (!kKinds.contains(c.kind))
            Fail(origin, QString("control %1 has unknown kind '%2'").arg(c.id).arg(c.kind));
        c.text = o.value("text").toString();
        const QJsonArray r = o.value("rect").toArray();
        if (r.size() != 4)
            Fail(origin, QString("control %1 needs rect [x, y, width, height]").arg(c.id));
        // The four members are not type-checked; a non-number among them reads as 0.
        c.rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        c.style = Strings(o.value("style"));
        c.accessibleName = o.value("accessibleName").toString();
        t.controls.push_back(std::move(c));
    }
    return t;
}

DialogTemplate LoadDialogTemplate(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        Fail(resourcePath, "cannot be read");
    return ParseDialogTemplate(file.readAll(), resourcePath);
}

}  // namespace ui
