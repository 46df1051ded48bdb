#pragma once
// Output files written whole or not at all, and the CSV form of a listing.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <utility>
#include <vector>

/// Raises Exception "Cannot create file '%s': ..." when `path` could not be
/// created later: its folder is missing or `path` names a folder (a link
/// there, even to a folder, is no obstacle: it is replaced; a stream such
/// as /dev/null needs no writable folder). Lets a run
/// fail before it trains rather than after.
void CheckOutputFile(const QString& path);

/// A file that a run writes piece by piece as it goes (see
/// TOutputFiles::AddGrowing).
class TGrowingFile {
public:
    /// Writes bytes at the end; raises "Cannot write file '%s': %s".
    void Append(const QByteArray& bytes);

private:
    friend class TOutputFiles;
    QString FPath;
    QByteArray FFinal;      ///< the absolute final name (empty for a stream)
    QByteArray FTemporary;  ///< until renamed
    int FHandle = -1;
};

/// The files a run produces, kept in memory until all of them are ready.
class TOutputFiles {
public:
    TOutputFiles() = default;
    /// Removes the temporary files of growing files never committed.
    ~TOutputFiles();
    TOutputFiles(const TOutputFiles&) = delete;
    TOutputFiles& operator=(const TOutputFiles&) = delete;

    /// Queues `bytes` for `path`; an empty path is ignored.
    void Add(const QString& path, QByteArray bytes);
    /// A file too large to keep in memory, written while the run goes on:
    /// under a temporary name beside `path` (made at once, as Commit makes
    /// its own), renamed into place by Commit with the others; a stream at
    /// `path` is written into directly. Raises "Cannot write file '%s': %s".
    TGrowingFile& AddGrowing(const QString& path);
    /// A step (a database write) that Commit runs once every file is
    /// written under its temporary name and before any is renamed: if the
    /// step fails, no file is replaced; if a file cannot be written, the step
    /// does not run.
    void BeforeRename(std::function<void()> step) { FBeforeRename = std::move(step); }
    /// Writes each file under a temporary name in its folder and syncs it to
    /// disk; only when all of them are written are they renamed into place,
    /// so that no file is ever left half written. A link at a file's name is
    /// never followed: the new file replaces the link itself, and the file
    /// the link pointed to stays as it was. A stream at a file's name (a
    /// device such as /dev/null, a pipe, a socket, or a link to one such as
    /// /dev/stdout) is written into as it is, after every file is renamed,
    /// and never replaced. Raises Exception "Cannot
    /// write file '%s': %s" (the system's reason, such as "No space left on
    /// device") on the first failure; every previous file of those names
    /// then keeps its content, and no temporary file is left behind.
    void Commit();

private:
    std::vector<std::pair<QString, QByteArray>> FFiles;
    std::vector<std::unique_ptr<TGrowingFile>> FGrowing;
    std::function<void()> FBeforeRename;
};

/// One CSV record (RFC 4180): a field holding a comma, a double quote, CR or
/// LF is enclosed in double quotes with its double quotes doubled; the record
/// ends with CR LF.
QByteArray CsvRecord(const QStringList& fields);

/// Appends the text QByteArray::number(value, 'g',
/// QLocale::FloatingPointShortest) gives, without building it: the shortest
/// digits that read back as the same double, written plainly or with an
/// exponent, whichever is shorter (plainly when both are as long).
void AppendShortestReal(QByteArray& out, double value);
