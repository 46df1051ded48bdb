#include "Output.h"

#include "SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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
    for (const auto& [path, bytes] : FFiles) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(Format("Cannot write file '%s': %s", {path, file.errorString()}));
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw Exception(Format("Cannot write file '%s': %s", {path, file.errorString()}));
    }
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
