#pragma once
// Byte streams: raw little-endian reads and writes that return the number of
// bytes moved, as the components' stream formats expect.

#include <QByteArray>
#include <QString>

#include <cstdint>

class QIODevice;
class QFile;

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

/// Abstract byte stream.
class TStream {
public:
    virtual ~TStream();
    /// Reads up to Count bytes into Buffer; returns the number read (fewer at
    /// the end of the stream, never negative).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    /// Writes Count bytes; returns the number written.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    /// Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    /// Total size in bytes, or -1 when the stream cannot tell (a pipe).
    virtual std::int64_t Size() const = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void setPosition(std::int64_t value) { Seek(value, soBeginning); }

    /// Reads exactly Count bytes or raises EReadError "Stream read error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    /// Writes exactly Count bytes or raises EWriteError "Stream write error".
    void WriteBuffer(const void* Buffer, std::int64_t Count);

    // Little-endian helpers over Read/Write; like them they do not test the
    // number of bytes moved. A value whose bytes are not all there is left as
    // it was.
    std::int64_t ReadValue(std::int32_t& v) { return readLE(&v, 4); }
    std::int64_t ReadValue(double& v) { return readLE(&v, 8); }
    std::int64_t ReadValue(std::uint8_t& v) { return Read(&v, 1); }
    std::int64_t WriteValue(std::int32_t v) { return writeLE(&v, 4); }
    std::int64_t WriteValue(double v) { return writeLE(&v, 8); }
    std::int64_t WriteValue(std::uint8_t v) { return Write(&v, 1); }

private:
    std::int64_t readLE(void* v, int width);
    std::int64_t writeLE(const void* v, int width);
};

/// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray bytes) : FData(std::move(bytes)) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return FData.size(); }

    const QByteArray& Bytes() const { return FData; }
    void Clear();
    void SetSize(std::int64_t size);

private:
    QByteArray FData;
    std::int64_t FPos = 0;
};

/// Adapter over any open QIODevice (a file, a socket, a buffer). The device
/// stays the caller's.
class TIODeviceStream : public TStream {
public:
    explicit TIODeviceStream(QIODevice* device);
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override;

protected:
    QIODevice* FDevice;
};

enum TFileMode { fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2, fmCreate = 3 };

/// A stream over a file it opens itself; raises EFOpenError or EFCreateError
/// naming the file when it cannot be opened.
class TFileStream : public TIODeviceStream {
public:
    TFileStream(const QString& FileName, TFileMode Mode);
    ~TFileStream() override;

private:
    QFile* FFile;
};
