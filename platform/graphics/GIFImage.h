// TGIFImage: a GIF picture. Keeps the file's bytes (written back unchanged) and the first frame's
// pixels on the logical screen, indexed, with the transparent colour when the frame has one.
#pragma once

#include "platform/graphics/RasterGraphic.h"

#include <QByteArray>

class TGIFImage : public TRasterGraphic {
public:
    const char* ClassName() const override { return "TGIFImage"; }
    // Raises GIFException "Invalid GIF signature", "Unsupported GIF version", "Premature end of
    // data" or "Invalid GIF data".
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TGIFImage>(*this); }
    void SaveToClipboardFormat(QMimeData& data) const override;

    bool Transparent() const { return image_.hasAlphaChannel(); }

private:
    QByteArray data_;
};

namespace graphics {
// Decodes the first frame of a GIF value (GifDecode.cpp).
QImage DecodeGifFirstFrame(const QByteArray& value);
}  // namespace graphics
