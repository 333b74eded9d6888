/*
 * Reads the version details from the JSON resource into a VersionInfo. It throws TemplateError
 * when the resource cannot be opened or lacks a file version or product name.
 */
#include "ui/VersionInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui/DialogTemplate.h"

namespace ui {

VersionInfo LoadVersionInfo()
{
    QFile file(":/version.json");
    if (!file.open(QIODevice::ReadOnly))
        throw TemplateError("version resource missing");
    // Text that is not a JSON object gives an empty object here. Every field then reads empty and
    // codePage reads 0, so the check below throws.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject strings = root.value("strings").toObject();
    VersionInfo v;
    v.fileVersion = root.value("fileVersion").toString();
    v.productVersion = root.value("productVersion").toString();
    v.language = root.value("language").toString();
    v.codePage = root.value("codePage").toInt();
    v.fileVersionString = strings.value("FileVersion").toString();
    v.productVersionString = strings.value("ProductVersion").toString();
    v.productName = strings.value("ProductName").toString();
    v.companyName = strings.value("CompanyName").toString();
    v.fileDescription = strings.value("FileDescription").toString();
    if (v.fileVersion.isEmpty() || v.productName.isEmpty())
        throw TemplateError("version resource malformed");
    return v;
}

}  // namespace ui
