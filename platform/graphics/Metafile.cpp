#include "platform/graphics/Metafile.h"

#include "platform/core/Stream.h"
#include "platform/graphics/ByteCursor.h"
#include "platform/graphics/GraphicsConsts.h"

#include <QPainter>
#include <cmath>

namespace graphics::wmf {

namespace {

[[noreturn]] void InvalidMetafile()
{
    throw EInvalidGraphic(QString::fromLatin1(GraphicsConsts::SInvalidMetafile));
}

// a * b / c rounded half away from zero, as the system's MulDiv.
qint64 MulDiv(qint64 a, qint64 b, qint64 c)
{
    const double v = double(a) * double(b) / double(c);
    return qint64(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

}  // namespace

void CheckMetafile(const QByteArray& value, QRect* bounds, int* unitsPerInch)
{
    ByteCursor in(value.constData(), value.size(), InvalidMetafile);
    if (in.U32() != kPlaceableKey)
        InvalidMetafile();
    in.Need(kPlaceableHeaderSize - 4);
    quint16 checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= quint16(quint8(value[2 * i]) | (quint8(value[2 * i + 1]) << 8));
    in.U16();
    const int left = in.I16(), top = in.I16(), right = in.I16(), bottom = in.I16();
    const int inch = in.U16();
    in.U32();
    if (in.U16() != checksum || inch == 0)
        InvalidMetafile();

    const qint64 start = in.Position();
    const int type = in.U16();
    const int headerWords = in.U16();
    if ((type != 1 && type != 2) || headerWords != kMetaHeaderSize / 2)
        InvalidMetafile();
    in.Seek(start + kMetaHeaderSize);
    // Every record must lie inside the value; a value may end without the closing record.
    while (in.Has(6)) {
        const quint32 words = in.U32();
        const int function = in.U16();
        if (words < 3 || qint64(words) * 2 - 6 > in.Left())
            InvalidMetafile();
        if (function == 0)
            break;
        in.Skip(qint64(words) * 2 - 6);
    }
    *bounds = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    *unitsPerInch = inch;
}

}  // namespace graphics::wmf

void TMetafile::LoadFromStream(TStream& stream)
{
    QByteArray data = graphics::ReadStreamRest(stream);
    QRect bounds;
    int inch = 0;
    graphics::wmf::CheckMetafile(data, &bounds, &inch);
    // Box units to hundredths of a millimetre, then to pixels at 96 per inch, rounding as the
    // system does at each step.
    const qint64 w = graphics::wmf::MulDiv(graphics::wmf::MulDiv(bounds.width(), 2540, inch), 96, 2540);
    const qint64 h = graphics::wmf::MulDiv(graphics::wmf::MulDiv(bounds.height(), 2540, inch), 96, 2540);
    data_ = std::move(data);
    bounds_ = bounds;
    width_ = int(w);
    height_ = int(h);
}

void TMetafile::SaveToStream(TStream& stream) const
{
    stream.WriteBuffer(data_.constData(), data_.size());
}

void TMetafile::Draw(QPainter& painter, const QRect& rect) const
{
    if (data_.isEmpty() || rect.isEmpty())
        return;
    graphics::wmf::PlayMetafile(data_, bounds_, painter, QRectF(rect));
}

QImage TMetafile::ToImage() const
{
    if (data_.isEmpty() || width_ <= 0 || height_ <= 0)
        return {};
    QImage image = graphics::AllocateImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Draw(painter, QRect(0, 0, width_, height_));
    return image;
}
