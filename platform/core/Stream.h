// Byte streams: the abstract TStream with the platform's checked reads and writes, an in-memory
// stream and a file stream. Pictures load from and save to streams; fields hand values out as streams.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads or writes up to count bytes; returns the number moved.
    virtual qint64 Read(void* buffer, qint64 count) = 0;
    virtual qint64 Write(const void* buffer, qint64 count) = 0;
    virtual qint64 Seek(qint64 offset, TSeekOrigin origin) = 0;

    qint64 Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(qint64 pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual qint64 Size();
    virtual void SetSize(qint64 size);

    // Reads exactly count bytes or raises EReadError "Stream read error".
    void ReadBuffer(void* buffer, qint64 count);
    // Writes exactly count bytes or raises EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, qint64 count);
    // Copies count bytes from source (count 0: the whole source from its start). Returns bytes copied.
    qint64 CopyFrom(TStream& source, qint64 count);
    // The bytes from the position to the end.
    QByteArray ReadRemaining();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : data_(std::move(data)) {}
    qint64 Read(void* buffer, qint64 count) override;
    qint64 Write(const void* buffer, qint64 count) override;
    qint64 Seek(qint64 offset, TSeekOrigin origin) override;
    qint64 Size() override { return data_.size(); }
    void SetSize(qint64 size) override;
    void Clear() { data_.clear(); pos_ = 0; }
    const QByteArray& Data() const { return data_; }
    QByteArray TakeData() { pos_ = 0; return std::exchange(data_, QByteArray()); }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const QString& fileName);

private:
    QByteArray data_;
    qint64 pos_ = 0;
};

enum class TFileMode { fmOpenRead, fmCreate, fmOpenReadWrite };

class TFileStream : public TStream {
public:
    // Raises EFOpenError "Cannot open file "%s". %s" (or the create text) with the system's reason.
    TFileStream(const QString& fileName, TFileMode mode);
    qint64 Read(void* buffer, qint64 count) override;
    qint64 Write(const void* buffer, qint64 count) override;
    qint64 Seek(qint64 offset, TSeekOrigin origin) override;
    qint64 Size() override { return file_.size(); }
    void SetSize(qint64 size) override;
    const QString& FileName() const { return fileName_; }

private:
    QString fileName_;
    QFile file_;
};

// The reason text the system gives for the last failed file operation (errno).
QString SystemErrorText(int err);
