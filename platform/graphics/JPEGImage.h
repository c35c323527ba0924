// TJPEGImage: a JPEG picture. Keeps the file's bytes (written back unchanged by SaveToStream) and
// the pixels decoded from them: RGB, grey, or CMYK converted to RGB.
#pragma once

#include "platform/graphics/RasterGraphic.h"

#include <QByteArray>

class TJPEGImage : public TRasterGraphic {
public:
    const char* ClassName() const override { return "TJPEGImage"; }
    // Decodes the whole value. Raises EJPEG "JPEG error #n" with the codec's message number.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TJPEGImage>(*this); }
    void SaveToClipboardFormat(QMimeData& data) const override;

    bool Grayscale() const { return image_.format() == QImage::Format_Grayscale8; }

private:
    QByteArray data_;
};

namespace graphics {
// Decodes a JPEG value to pixels (JpegDecode.cpp).
QImage DecodeJpeg(const QByteArray& value);
}  // namespace graphics
