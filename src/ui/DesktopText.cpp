#include "ui/DesktopText.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace ui {

bool LoadCrispTextRules()
{
    QFile rules(QStringLiteral(":/crisp-text.conf"));
    if (!rules.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = rules.readAll();
    // The current configuration is the system's, read on first use; the
    // rules go after its own and so have the last word.
    FcConfig* config = FcConfigGetCurrent();
    return config && FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(text.constData()), FcTrue);
}

namespace {

bool CharacterTypeIsUtf8()
{
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}

}  // namespace

void UseUtf8CharacterType()
{
    if (CharacterTypeIsUtf8())
        return;
    // C.UTF-8 is built into the C library; the rest of the locale stays.
    for (const char* name : {"C.UTF-8", "C.utf8"}) {
        if (std::setlocale(LC_CTYPE, name) && CharacterTypeIsUtf8())
            return;
    }
}

}  // namespace ui
