#include "DialogServices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include "DialogBuilder.h"

QString TranslateFileFilter(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        QString pattern = parts[i + 1];
        pattern.replace(';', ' ');
        if (pattern == "*.*")
            pattern = "*";
        if (name.endsWith("(" + parts[i + 1] + ")") && pattern == parts[i + 1])
            out << name;
        else
            out << name + " (" + pattern + ")";
    }
    return out.join(";;");
}

void CQtDialogServices::MessageBox(QWidget* owner, const std::string& caption, const std::string& text,
                                   MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromStdString(caption), FromDialogText(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<std::string> CQtDialogServices::FileDialog(QWidget* owner, const FileDialogSpec& spec)
{
    if (!spec.save && m_nextOpen) {
        std::optional<std::string> answer = std::move(m_nextOpen);
        m_nextOpen.reset();
        return answer;
    }
    QFileDialog dialog(owner);
    // Qt's own dialog: it behaves the same with or without a desktop portal.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(spec.save ? QStringLiteral("另存为") : QStringLiteral("打开"));
    dialog.setAcceptMode(spec.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(spec.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The program makes its own existence test and message after a save pick.
    if (spec.save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(TranslateFileFilter(spec.filter));
    dialog.setDefaultSuffix(QString::fromStdString(spec.defaultExt));
    if (!spec.initialName.empty())
        dialog.selectFile(QString::fromStdString(spec.initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void CQtDialogServices::OpenUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
