/*
 * Builds checked transfers on the virtual Read, Write and Seek, then supplies a memory stream and
 * a file stream beneath them. Read and Write may move fewer bytes than asked; ReadBuffer and
 * WriteBuffer turn a short count into an exception, and CopyFrom and ReadRemaining rest on those
 * two. The stream position is shared state that transfers advance, so helpers that seek must put
 * it back or say where they leave it.
 */
#include "platform/core/Stream.h"

#include "platform/core/CoreConsts.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

qint64 TStream::Size()
{
    // The position is saved first and restored after the seek to the end, so asking for the size
    // does not disturb the next read.
    const qint64 pos = Seek(0, TSeekOrigin::soCurrent);
    const qint64 end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::SetSize(qint64)
{
    throw EStreamError(QStringLiteral("Stream does not support resizing"));
}

void TStream::ReadBuffer(void* buffer, qint64 count)
{
    // A negative count is refused before Read is called. After a short read the position has
    // already moved, although the call throws.
    if (count < 0 || Read(buffer, count) != count)
        throw EReadError(QString::fromLatin1(CoreConsts::SReadError));
}

void TStream::WriteBuffer(const void* buffer, qint64 count)
{
    if (count < 0 || Write(buffer, count) != count)
        throw EWriteError(QString::fromLatin1(CoreConsts::SWriteError));
}

qint64 TStream::CopyFrom(TStream& source, qint64 count)
{
    if (count == 0) {
        source.SetPosition(0);
        // An empty source leaves count at zero, so the loop below does not run.
        count = source.Size();
    }
    // Copying in pieces bounds the memory used: 150000 bytes go as 65536, 65536 and 18928.
    constexpr qint64 kChunk = 1 << 16;
    QByteArray buffer(static_cast<int>(std::min(count, kChunk)), Qt::Uninitialized);
    qint64 left = count;
    while (left > 0) {
        const qint64 n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.constData(), n);
        left -= n;
    }
    return count;
}

QByteArray TStream::ReadRemaining()
{
    const qint64 left = Size() - Position();
    if (left <= 0)
        return {};
    QByteArray out(static_cast<qsizetype>(left), Qt::Uninitialized);
    ReadBuffer(out.data(), left);
    return out;
}

qint64 TMemoryStream::Read(void* buffer, qint64 count)
{
    if (count <= 0 || pos_ >= data_.size())
        return 0;
    // With 10 bytes held and the position at 7, a request for 5 yields 3.
    const qint64 n = std::min<qint64>(count, data_.size() - pos_);
    std::memcpy(buffer, data_.constData() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

qint64 TMemoryStream::Write(const void* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    // The data grows only when the write passes its end; overwriting inside it keeps the size.
    if (pos_ + count > data_.size())
        data_.resize(static_cast<qsizetype>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

qint64 TMemoryStream::Seek(qint64 offset, TSeekOrigin origin)
{
    qint64 base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = pos_;
    else if (origin == TSeekOrigin::soEnd)
        base = data_.size();
    // Only the lower bound is enforced. A position past the end is kept, and Read there returns 0.
    pos_ = std::max<qint64>(0, base + offset);
    return pos_;
}

void TMemoryStream::SetSize(qint64 size)
{
    data_.resize(static_cast<qsizetype>(std::max<qint64>(0, size)));
    pos_ = std::min<qint64>(pos_, data_.size());
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    // The old contents are replaced only once the read has succeeded.
    data_ = source.ReadRemaining();
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

QString SystemErrorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

TFileStream::TFileStream(const QString& fileName, TFileMode mode) : fileName_(fileName)
{
    // Opened through a descriptor so the failure reason is the system's own (errno).
    const QByteArray path = QFile::encodeName(fileName);
    int flags = O_CLOEXEC;
    switch (mode) {
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    }
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0) {
        // errno is saved at once, because later calls may overwrite it.
        const int err = errno;
        const char* text = mode == TFileMode::fmCreate ? CoreConsts::SFCreateErrorEx : CoreConsts::SFOpenErrorEx;
        throw EFOpenError(QString::fromLatin1(text).arg(fileName, SystemErrorText(err)));
    }
    const auto openMode = mode == TFileMode::fmOpenRead ? QIODevice::ReadOnly : QIODevice::ReadWrite;
    if (!file_.open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFOpenError(QString::fromLatin1(CoreConsts::SFOpenErrorEx).arg(fileName, file_.errorString()));
    }
}

qint64 TFileStream::Read(void* buffer, qint64 count)
{
    const qint64 n = file_.read(static_cast<char*>(buffer), count);
    // A failed read (-1) counts as no bytes, which ReadBuffer reports as EReadError.
    return n < 0 ? 0 : n;
}

qint64 TFileStream::Write(const void* buffer, qint64 count)
{
    const qint64 n = file_.write(static_cast<const char*>(buffer), count);
    return n < 0 ? 0 : n;
}

qint64 TFileStream::Seek(qint64 offset, TSeekOrigin origin)
{
    qint64 base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = file_.pos();
    else if (origin == TSeekOrigin::soEnd)
        base = file_.size();
    file_.seek(std::max<qint64>(0, base + offset));
    // Reports where the file really stands, even if the seek was refused.
    return file_.pos();
}

void TFileStream::SetSize(qint64 size)
{
    if (!file_.resize(size))
        throw EWriteError(QString::fromLatin1(CoreConsts::SWriteError));
}
