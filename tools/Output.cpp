#include "Output.h"

#include "SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <memory>
#include <unistd.h>

void CheckOutputFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw Exception(Format("Cannot create file '%s': it is a folder", {path}));
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw Exception(Format("Cannot create file '%s': folder '%s' does not exist", {path, info.absolutePath()}));
    if (!folder.isWritable())
        throw Exception(Format("Cannot create file '%s': folder '%s' is not writable", {path, info.absolutePath()}));
}

void TOutputFiles::Add(const QString& path, QByteArray bytes)
{
    if (!path.isEmpty())
        FFiles.emplace_back(path, std::move(bytes));
}

void TOutputFiles::Commit()
{
    auto failure = [](const QString& path, const QString& reason) {
        return Exception(Format("Cannot write file '%s': %s", {path, reason}));
    };
    // Every file is written and synced under its temporary name before any
    // is renamed into place, so that a write that fails (a full disk) leaves
    // all previous files as they were. Unbuffered, so that every failing
    // write is seen here and not lost in a flush when the file closes.
    std::vector<std::unique_ptr<QSaveFile>> staged;
    for (const auto& [path, bytes] : FFiles) {
        auto file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw failure(path, file->errorString());
        // A short write comes without a reason; the next one gives it.
        for (qint64 done = 0; done < bytes.size();) {
            const qint64 n = file->write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0)
                throw failure(path, file->errorString());
            done += n;
        }
        if (::fsync(file->handle()) != 0)
            throw failure(path, qt_error_string(errno));
        staged.push_back(std::move(file));
    }
    if (FBeforeRename)
        FBeforeRename();
    for (std::size_t i = 0; i < staged.size(); ++i)
        if (!staged[i]->commit())
            throw failure(FFiles[i].first, staged[i]->errorString());
}

QByteArray CsvRecord(const QStringList& fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        QByteArray f = fields[i].toUtf8();
        if (f.contains(',') || f.contains('"') || f.contains('\r') || f.contains('\n')) {
            f.replace("\"", "\"\"");
            f = '"' + f + '"';
        }
        line += f;
    }
    line += "\r\n";
    return line;
}
