#pragma once

#include <QString>

namespace ui {

// The program's version block, read from the resources.
struct VersionInfo {
    QString fileVersion;     // "1.0.0.1"
    QString productVersion;  // "1.0.0.1"
    QString language;        // "0804", Simplified Chinese
    int codePage = 0;        // 1200
    QString fileVersionString;     // "1.0"
    QString productVersionString;  // "1.0"
    QString productName;
    QString companyName;
    QString fileDescription;
};

// Throws TemplateError when the resource is missing or malformed.
VersionInfo LoadVersionInfo();

}  // namespace ui
