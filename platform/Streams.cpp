/*
 * Moves raw bytes between callers and either a memory block or a Qt device. Read and Write do the
 * transfer and report how much was moved; ReadBuffer and WriteBuffer turn a short count into an
 * Exception, and multi-byte values pass through readLE and writeLE. A memory stream keeps one
 * position shared by reading and writing, while the device adapter leaves the position to its
 * device. The file stream is that adapter over a QFile it opens and deletes itself.
 */
#include "Streams.h"

#include "SysUtils.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cstring>

static_assert(QSysInfo::ByteOrder == QSysInfo::LittleEndian,
              "stream formats are written in the machine's byte order, which must be little-endian");

TStream::~TStream() = default;

void TStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    // A zero count succeeds without touching the stream. On a short read the bytes that did arrive
    // are already in Buffer and consumed when the exception is thrown.
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw Exception(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw Exception(QStringLiteral("Stream write error"));
}

// width may be at most 8, the size of buf. Bytes of an incomplete value are still consumed, so the
// position does not return to the start of the field.
std::int64_t TStream::readLE(void* v, int width)
{
    // A value is taken only when all its bytes arrive: a stream that ends
    // inside a field leaves the field as it was instead of mixing old and
    // new bytes.
    unsigned char buf[8];
    const std::int64_t got = Read(buf, width);
    if (got == width)
        std::memcpy(v, buf, width);
    return got;
}

std::int64_t TStream::writeLE(const void* v, int width)
{
    return Write(v, width);
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    // Seek may leave the position beyond the end, so this test also keeps the subtraction below
    // from going negative.
    if (Count <= 0 || FPos >= FData.size())
        return 0;
    const std::int64_t n = std::min<std::int64_t>(Count, FData.size() - FPos);
    std::memcpy(Buffer, FData.constData() + FPos, n);
    FPos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    // Grows only by what passes the end: with 10 bytes and position 8, writing 4 overwrites two
    // bytes and extends the block to 12.
    if (FPos + Count > FData.size())
        FData.resize(FPos + Count);
    std::memcpy(FData.data() + FPos, Buffer, Count);
    FPos += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t base = 0;
    if (Origin == soCurrent)
        base = FPos;
    else if (Origin == soEnd)
        base = FData.size();
    // Clamped at the start but not at the end: with 10 bytes, Seek(-20, soEnd) gives 0 and Seek(5,
    // soEnd) gives 15.
    FPos = std::max<std::int64_t>(0, base + Offset);
    return FPos;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPos = 0;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    FData.resize(std::max<std::int64_t>(0, size));
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    FPos = std::min<std::int64_t>(FPos, FData.size());
}

TIODeviceStream::TIODeviceStream(QIODevice* device) : FDevice(device) {}

std::int64_t TIODeviceStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    std::int64_t total = 0;
    auto* out = static_cast<char*>(Buffer);
    while (total < Count) {
        const qint64 got = FDevice->read(out + total, Count - total);
        if (got <= 0) {
            // Zero bytes mean the end on a random-access device, but on a sequential one only that
            // nothing has arrived yet. There the loop waits without a time limit, until data comes
            // or the wait fails.
            if (got == 0 && !FDevice->isSequential())
                break;
            if (got < 0 || !FDevice->waitForReadyRead(-1))
                break;
            continue;
        }
        total += got;
    }
    return total;
}

std::int64_t TIODeviceStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    const qint64 put = FDevice->write(static_cast<const char*>(Buffer), Count);
    // A device error of -1 becomes 0, so callers never see a negative count and WriteBuffer
    // reports it as a short write.
    return put < 0 ? 0 : put;
}

std::int64_t TIODeviceStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // A sequential device cannot be moved, so the request is ignored and the current position
    // returned.
    if (FDevice->isSequential())
        return FDevice->pos();
    std::int64_t base = 0;
    if (Origin == soCurrent)
        base = FDevice->pos();
    else if (Origin == soEnd)
        base = FDevice->size();
    FDevice->seek(std::max<std::int64_t>(0, base + Offset));
    return FDevice->pos();
}

std::int64_t TIODeviceStream::Size() const
{
    return FDevice->isSequential() ? -1 : FDevice->size();
}

// The base is built before FFile exists, so it starts with a null device and gets the real one
// once the file is open.
TFileStream::TFileStream(const QString& FileName, TFileMode Mode)
    : TIODeviceStream(nullptr), FFile(new QFile(FileName))
{
    QIODevice::OpenMode m;
    switch (Mode) {
    case fmOpenRead: m = QIODevice::ReadOnly; break;
    case fmOpenWrite: m = QIODevice::WriteOnly | QIODevice::ExistingOnly; break;
    case fmOpenReadWrite: m = QIODevice::ReadWrite | QIODevice::ExistingOnly; break;
    case fmCreate: m = QIODevice::ReadWrite | QIODevice::Truncate; break;
    }
    if (!FFile->open(m)) {
        // The reason is read before the file object goes. It must be deleted here because the
        // destructor does not run for a constructor that throws.
        const QString why = FFile->errorString();
        delete FFile;
        FFile = nullptr;
        throw Exception(Mode == fmCreate
                            ? Format(QStringLiteral("Cannot create file \"%s\". %s"), {FileName, why})
                            : Format(QStringLiteral("Cannot open file \"%s\". %s"), {FileName, why}));
    }
    FDevice = FFile;
}

TFileStream::~TFileStream()
{
    delete FFile;
}
