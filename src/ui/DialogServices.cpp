#include "ui/DialogServices.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QTreeView>

#include <cmath>
#include <iterator>

#include "ui/DialogBuilder.h"

namespace ui {

// The dialog is written in its own vocabulary: control ids, the clip
// state, the audio-device commands.
using namespace dialog;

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
    // One face for the Chinese, the digits and the paths alike, as in the
    // window; a message box is a window of its own and does not inherit it.
    if (owner)
        box.setFont(owner->font());
    box.exec();
}

std::optional<std::string> CQtDialogServices::FileDialog(QWidget* owner, const FileDialogParams& params)
{
    if (!params.save && m_nextOpen) {
        std::optional<std::string> answer = std::move(m_nextOpen);
        m_nextOpen.reset();
        return answer;
    }
    QFileDialog dialog(owner);
    // Qt's own dialog: it behaves the same with or without a desktop portal.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(params.save ? QStringLiteral("另存为") : QStringLiteral("打开"));
    dialog.setAcceptMode(params.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(params.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The program makes its own existence test and message after a save pick.
    if (params.save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(TranslateFileFilter(params.filter));
    dialog.setDefaultSuffix(QString::fromStdString(params.defaultExt));
    if (!params.initialFolder.empty()) {
        const QString folder = QFile::decodeName(QByteArray::fromStdString(params.initialFolder));
        if (QFileInfo(folder).isDir())
            dialog.setDirectory(folder);
    }
    if (!params.initialName.empty())
        dialog.selectFile(QString::fromStdString(params.initialName));
    dialog.setProxyModel(NewChineseFileColumns(&dialog));
    // Size, type and date as wide as their widest entry, the name taking the
    // rest, so that no column is cut at the dialog's first size.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void CQtDialogServices::OpenUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void CQtDialogServices::SetBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

namespace {

class CChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && (index.column() == kSize || index.column() == kDate)) {
            const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
            const QModelIndex source = mapToSource(index);
            if (files && source.isValid()) {
                const QLocale chinese(QLocale::Chinese, QLocale::China);
                const QFileInfo info = files->fileInfo(source);
                if (index.column() == kDate)
                    return chinese.toString(info.lastModified(), QLocale::ShortFormat);
                if (!files->isDir(source))
                    return FileSizeText(info.size());
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Qt's own catalogue says 体积 (volume), not the desktops' word.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == kSize)
            return QStringLiteral("大小");
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    // The file model's columns: name, size, type, date modified.
    static constexpr int kSize = 1;
    static constexpr int kDate = 3;
};

}  // namespace

QString FileSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Up a unit once the shown value would read 1024.0 or more.
    while (std::round(value * 10) >= 1024 * 10 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QAbstractProxyModel* NewChineseFileColumns(QObject* parent)
{
    return new CChineseFileColumns(parent);
}

}  // namespace ui
