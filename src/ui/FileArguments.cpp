/*
 * Takes file names handed in from outside as raw byte paths and turns those bytes into text only
 * for showing. FileArgument and LocalFilesFromUriList yield std::string paths with no text
 * decoding. IsMp3File filters such a path by its name and its file type. DisplayText is the one
 * place here where path bytes become a QString.
 */
#include "ui/FileArguments.h"

#include <QList>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

namespace ui {

std::optional<std::string> FileArgument(int argc, char** argv, const std::optional<std::string>& afterSeparator)
{
    std::string given;
    // An empty first argument counts as absent, so the value after the separator is used instead.
    if (argc >= 2 && argv[1] && *argv[1])
        given = argv[1];
    else if (afterSeparator)
        given = *afterSeparator;
    if (given.empty())
        return std::nullopt;
    const std::filesystem::path path(given);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When absolute fails, the path is returned as given, unnormalised; otherwise, in /home/u,
    // "a/../b.mp3" becomes "/home/u/b.mp3".
    return error ? path.native() : absolute.lexically_normal().native();
}

std::vector<std::string> LocalFilesFromUriList(const QByteArray& uriList)
{
    std::vector<std::string> files;
    for (QByteArray line : uriList.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (!line.toLower().startsWith("file:"))
            continue;
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            const qsizetype slash = rest.indexOf('/', 2);
            if (slash < 0)
                continue;
            const QByteArray host = rest.mid(2, slash - 2);
            if (!host.isEmpty() && host.toLower() != "localhost")
                continue;
            rest = rest.mid(slash);
        }
        if (!rest.startsWith('/'))
            continue;
        // A query or fragment is no part of a file's path.
        const qsizetype cut = rest.indexOf('?') >= 0 ? rest.indexOf('?') : rest.indexOf('#');
        if (cut >= 0)
            rest.truncate(cut);
        const QByteArray path = QByteArray::fromPercentEncoding(rest);
        // A NUL byte cannot be part of a file name, so a path that decodes to one is dropped.
        if (!path.contains('\0'))
            files.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
    }
    return files;
}

bool IsMp3File(const std::string& path)
{
    if (path.size() < 4)
        return false;
    // Only the last four bytes are compared, lowercased in ASCII, so "SONG.MP3" passes. With an
    // error_code, is_regular_file follows links and gives false instead of throwing.
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::error_code error;
    return ext == ".mp3" && std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

namespace {

bool IsUtf8(QByteArrayView bytes)
{
    // Decodes the whole view and keeps only whether an invalid sequence was met; the text itself
    // is thrown away.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = utf8(bytes);
    return !utf8.hasError();
}

}  // namespace

QString DisplayText(const std::string& bytes)
{
    const QByteArrayView all(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (IsUtf8(all))
        return QString::fromUtf8(all);
    QString out;
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    qsizetype start = 0;
    auto flush = [&](qsizetype end) {
        const QByteArrayView run = all.sliced(start, end - start);
        // Each run is read as UTF-8 when it is valid UTF-8, else as GBK. When no GBK codec is
        // available it is read as UTF-8 anyway.
        out += IsUtf8(run) || !gbk.isValid() ? QString::fromUtf8(run) : gbk(run);
    };
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Bytes below 0x40 are copied as they are and end the current run. In "abc/NAME.mp3" this
        // gives the runs "abc", "NAME" and "mp3", each decoded on its own.
        if (static_cast<unsigned char>(all[i]) < 0x40) {
            flush(i);
            out += QLatin1Char(all[i]);
            start = i + 1;
        }
    }
    flush(all.size());
    return out;
}

}  // namespace ui
