#include "Output.h"

#include "SysUtils.h"

#include <QFile>
#include <QFileInfo>

#include <QLocale>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/// The file at path itself, not what a link there points to.
bool lstatOf(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

/// Whether path names a stream rather than a file: a device, a pipe or a
/// socket, or a link to one (/dev/null, /dev/stdout). A stream is written
/// into as it is; replacing it by a file would break it for everyone.
bool isStream(const QString& path)
{
    struct stat st;
    if (!lstatOf(path, st))
        return false;
    if (S_ISLNK(st.st_mode) && ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

/// Writes bytes whole into an open handle; the reason of the first failure
/// in errno (a short write comes without a reason; the next one gives it).
bool writeAll(int handle, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(handle, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

/// A file written under a temporary name beside its final one.
struct TStagedFile {
    std::size_t Index = 0; ///< the file's place in the commit's list
    QByteArray Path;
    QByteArray Temporary;
    int Handle = -1;
};

/// The temporary files of a commit that did not get renamed: closed and
/// removed however the commit ends.
class TStaging {
public:
    ~TStaging()
    {
        for (TStagedFile& f : Files) {
            if (f.Handle >= 0)
                ::close(f.Handle);
            if (!f.Temporary.isEmpty())
                ::unlink(f.Temporary.constData());
        }
    }
    std::vector<TStagedFile> Files;
};

/// The permissions a new file gets: 0666 less the umask.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void CheckOutputFile(const QString& path)
{
    // A link at path is replaced, never followed: only a folder itself is
    // in the way. A stream needs no folder to write in.
    struct stat st;
    if (lstatOf(path, st) && S_ISDIR(st.st_mode))
        throw Exception(Format("Cannot create file '%s': it is a folder", {path}));
    if (isStream(path))
        return;
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw Exception(Format("Cannot create file '%s': folder '%s' does not exist", {path, info.absolutePath()}));
    if (!folder.isWritable())
        throw Exception(Format("Cannot create file '%s': folder '%s' is not writable", {path, info.absolutePath()}));
}

namespace {

Exception writeFailure(const QString& path, int error)
{
    return Exception(Format("Cannot write file '%s': %s", {path, qt_error_string(error)}));
}

/// A new temporary file beside `final` (O_EXCL: a link planted under its
/// name is not followed) with the permissions the file at `path` has, or
/// the usual ones; its handle, and its name in `temporary`.
int stageFile(const QString& path, const QByteArray& final, QByteArray& temporary, mode_t mode)
{
    QByteArray name = final + ".XXXXXX";
    const int handle = ::mkostemp(name.data(), O_CLOEXEC);
    if (handle < 0)
        throw writeFailure(path, errno);
    temporary = name;
    // A previous file keeps its permissions; anything else (nothing, a
    // link) gives way to a new file of the usual ones.
    struct stat st;
    const mode_t wanted = lstatOf(path, st) && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : mode;
    if (::fchmod(handle, wanted) != 0) {
        const int error = errno;
        ::close(handle);
        ::unlink(temporary.constData());
        temporary.clear();
        throw writeFailure(path, error);
    }
    return handle;
}

} // namespace

void TGrowingFile::Append(const QByteArray& bytes)
{
    if (!writeAll(FHandle, bytes))
        throw writeFailure(FPath, errno);
}

TOutputFiles::~TOutputFiles()
{
    for (const auto& g : FGrowing) {
        if (g->FHandle >= 0)
            ::close(g->FHandle);
        if (!g->FTemporary.isEmpty())
            ::unlink(g->FTemporary.constData());
    }
}

TGrowingFile& TOutputFiles::AddGrowing(const QString& path)
{
    auto g = std::make_unique<TGrowingFile>();
    g->FPath = path;
    if (isStream(path)) {
        g->FHandle = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        if (g->FHandle < 0)
            throw writeFailure(path, errno);
    } else {
        g->FFinal = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        g->FHandle = stageFile(path, g->FFinal, g->FTemporary, newFileMode());
    }
    FGrowing.push_back(std::move(g));
    return *FGrowing.back();
}

void TOutputFiles::Add(const QString& path, QByteArray bytes)
{
    if (!path.isEmpty())
        FFiles.emplace_back(path, std::move(bytes));
}

void TOutputFiles::Commit()
{
    const auto failure = &writeFailure;
    // Every file is written and synced under a temporary name in its folder
    // before any is renamed into place, so that a write that fails (a full
    // disk) leaves all previous files as they were. The temporary file is
    // created anew (O_EXCL: a link planted under its name is not followed),
    // and the rename replaces whatever is at the final name, a link itself
    // included, so that nothing is ever written through a link.
    TStaging staging;
    const mode_t mode = newFileMode();
    std::vector<std::size_t> streams;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        const auto& [path, bytes] = FFiles[i];
        if (isStream(path)) {
            streams.push_back(i);
            continue;
        }
        TStagedFile f;
        f.Index = i;
        f.Path = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        f.Handle = stageFile(path, f.Path, f.Temporary, mode);
        staging.Files.push_back(f);
        if (!writeAll(f.Handle, bytes))
            throw failure(path, errno);
        if (::fsync(f.Handle) != 0)
            throw failure(path, errno);
        const int handle = f.Handle;
        staging.Files.back().Handle = -1;
        if (::close(handle) != 0)
            throw failure(path, errno);
    }
    // The growing files are complete: synced and closed like the others.
    for (const auto& g : FGrowing) {
        if (g->FTemporary.isEmpty())
            continue;
        if (::fsync(g->FHandle) != 0)
            throw failure(g->FPath, errno);
        const int handle = g->FHandle;
        g->FHandle = -1;
        if (::close(handle) != 0)
            throw failure(g->FPath, errno);
    }
    // A folder at a final name would refuse its rename half way through the
    // files; found before any is renamed, it leaves every file as it was.
    for (const auto& [path, bytes] : FFiles) {
        struct stat st;
        if (lstatOf(path, st) && S_ISDIR(st.st_mode))
            throw failure(path, EISDIR);
    }
    for (const auto& g : FGrowing) {
        struct stat st;
        if (!g->FTemporary.isEmpty() && lstatOf(g->FPath, st) && S_ISDIR(st.st_mode))
            throw failure(g->FPath, EISDIR);
    }
    if (FBeforeRename)
        FBeforeRename();
    for (TStagedFile& f : staging.Files) {
        if (::rename(f.Temporary.constData(), f.Path.constData()) != 0)
            throw failure(FFiles[f.Index].first, errno);
        f.Temporary.clear();
    }
    for (const auto& g : FGrowing) {
        if (g->FTemporary.isEmpty())
            continue;
        if (::rename(g->FTemporary.constData(), g->FFinal.constData()) != 0)
            throw failure(g->FPath, errno);
        g->FTemporary.clear();
    }
    // Streams last, once every file is in place: what goes into a stream
    // cannot be taken back.
    for (std::size_t i : streams) {
        const auto& [path, bytes] = FFiles[i];
        const int handle = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        if (handle < 0)
            throw failure(path, errno);
        const bool written = writeAll(handle, bytes);
        const int error = errno;
        ::close(handle);
        if (!written)
            throw failure(path, error);
    }
}

void AppendShortestReal(QByteArray& out, double value)
{
    // Qt writes -0 as 0; infinities and NaN are rare enough for Qt itself.
    if (!std::isfinite(value) || value == 0.0) {
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        return;
    }
    char scientific[32];
    const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    const char* p = scientific;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[24];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    const int magnitude = std::abs(exponent);
    const int exponentLength = 2 + (magnitude >= 100 ? 3 : 2);
    const int scientificLength = count + (count > 1 ? 1 : 0) + exponentLength;
    const int plainLength = exponent >= 0 ? std::max(count, exponent + 1) + (count > exponent + 1 ? 1 : 0)
                                          : 2 + (-exponent - 1) + count;
    // Beyond 2^53 Qt pads the shortest digits with zeros, as here.
    char text[400];
    int n = 0;
    if (negative)
        text[n++] = '-';
    if (plainLength <= scientificLength) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i)
                text[n++] = i < count ? digits[i] : '0';
            if (count > exponent + 1) {
                text[n++] = '.';
                for (int i = exponent + 1; i < count; ++i)
                    text[n++] = digits[i];
            }
        } else {
            text[n++] = '0';
            text[n++] = '.';
            for (int i = 0; i < -exponent - 1; ++i)
                text[n++] = '0';
            for (int i = 0; i < count; ++i)
                text[n++] = digits[i];
        }
    } else {
        text[n++] = digits[0];
        if (count > 1) {
            text[n++] = '.';
            for (int i = 1; i < count; ++i)
                text[n++] = digits[i];
        }
        text[n++] = 'e';
        text[n++] = exponent < 0 ? '-' : '+';
        if (magnitude >= 100)
            text[n++] = static_cast<char>('0' + magnitude / 100);
        text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
        text[n++] = static_cast<char>('0' + magnitude % 10);
    }
    out.append(text, n);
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
