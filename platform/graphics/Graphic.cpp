#include "platform/graphics/Graphic.h"

#include "platform/core/Stream.h"
#include "platform/graphics/GraphicsConsts.h"

#include <QMimeData>

void TGraphic::SaveToClipboardFormat(QMimeData& data) const
{
    data.setImageData(ToImage());
}

namespace graphics {

namespace {
// The most pixels one picture may have: 2^28 (16384 by 16384), 1 GiB at four bytes a pixel.
constexpr qint64 kMaxPixels = qint64(1) << 28;
}  // namespace

void CheckPictureSize(qint64 width, qint64 height)
{
    if (width < 0 || height < 0 || width > INT_MAX || height > INT_MAX || width * height > kMaxPixels)
        throw EOutOfResources(QString::fromLatin1(GraphicsConsts::SPictureTooLarge).arg(width).arg(height));
}

QImage AllocateImage(int width, int height, QImage::Format format)
{
    CheckPictureSize(width, height);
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
