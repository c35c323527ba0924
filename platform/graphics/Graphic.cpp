#include "platform/graphics/Graphic.h"

#include "platform/core/Stream.h"
#include "platform/graphics/GraphicsConsts.h"

#include <QMimeData>

#include <cstdlib>
#include <sys/mman.h>

void TGraphic::SaveToClipboardFormat(QMimeData& data) const
{
    data.setImageData(ToImage());
}

namespace graphics {

namespace {
qint64 maxPixels = qint64(1) << 28;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr qsizetype kHugePageThreshold = qsizetype(8) << 20;
}  // namespace

qint64 MaxPicturePixels()
{
    return maxPixels;
}

void SetMaxPicturePixels(qint64 pixels)
{
    maxPixels = pixels;
}

void CheckPictureSize(qint64 width, qint64 height)
{
    if (width < 0 || height < 0 || width > INT_MAX || height > INT_MAX || width * height > maxPixels)
        throw EOutOfResources(QString::fromLatin1(GraphicsConsts::SPictureTooLarge).arg(width).arg(height));
}

QImage AllocateImage(int width, int height, QImage::Format format)
{
    CheckPictureSize(width, height);
    // A large picture goes into memory the system may back with huge pages: faulting in a
    // 48 MB picture page by page costs more than decoding it.
    const qsizetype bytesPerLine = ((qsizetype(width) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32) * 4;
    const qsizetype bytes = bytesPerLine * height;
    if (bytes >= kHugePageThreshold) {
        const size_t rounded = (size_t(bytes) + kHugePage - 1) & ~(kHugePage - 1);
        void* memory = std::aligned_alloc(kHugePage, rounded);
        if (!memory)
            throw EOutOfResources(QString::fromLatin1(GraphicsConsts::SPictureTooLarge).arg(width).arg(height));
        madvise(memory, rounded, MADV_HUGEPAGE);
        return QImage(static_cast<uchar*>(memory), width, height, bytesPerLine, format, &std::free, memory);
    }
    QImage image(width, height, format);
    if (image.isNull() && width > 0 && height > 0)
        throw EOutOfResources(QString::fromLatin1(GraphicsConsts::SPictureTooLarge).arg(width).arg(height));
    return image;
}

QByteArray ReadStreamRest(TStream& stream)
{
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream); memory && memory->Position() == 0) {
        QByteArray all = memory->Data();
        memory->Seek(0, TSeekOrigin::soEnd);
        return all;
    }
    return stream.ReadRemaining();
}

}  // namespace graphics
