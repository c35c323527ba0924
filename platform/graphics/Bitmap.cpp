/*
 * Passes whole bitmap files between a stream and image_; a read that throws leaves the previous
 * picture in place.
 */
#include "platform/graphics/Bitmap.h"

#include "platform/core/Stream.h"

void TBitmap::LoadFromStream(TStream& stream)
{
    image_ = graphics::ReadWindowsBitmap(graphics::ReadStreamRest(stream));
}

void TBitmap::SaveToStream(TStream& stream) const
{
    const QByteArray file = graphics::WriteWindowsBitmap(image_);
    stream.WriteBuffer(file.constData(), file.size());
}
