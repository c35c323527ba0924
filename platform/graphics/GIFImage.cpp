/*
 * Keeps the file's bytes beside the decoded first frame, so saving and copying pass on the
 * original data rather than a re-encoded picture.
 */
#include "platform/graphics/GIFImage.h"

#include "platform/core/Stream.h"

#include <QMimeData>

void TGIFImage::LoadFromStream(TStream& stream)
{
    QByteArray data = graphics::ReadStreamRest(stream);
    // Decoded before data_ changes, so a throw leaves both members matching.
    image_ = graphics::DecodeGifFirstFrame(data);
    data_ = std::move(data);
}

void TGIFImage::SaveToStream(TStream& stream) const
{
    stream.WriteBuffer(data_.constData(), data_.size());
}

void TGIFImage::SaveToClipboardFormat(QMimeData& data) const
{
    TGraphic::SaveToClipboardFormat(data);
    if (!data_.isEmpty())
        data.setData(QStringLiteral("image/gif"), data_);
}
