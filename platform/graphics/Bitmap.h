// TBitmap: a raster picture read from and written as a Windows bitmap file (.bmp). Also the class
// that pictures pasted from the clipboard become.
#pragma once

#include "platform/graphics/RasterGraphic.h"

class TBitmap : public TRasterGraphic {
public:
    TBitmap() = default;
    explicit TBitmap(QImage image) { image_ = std::move(image); }

    const char* ClassName() const override { return "TBitmap"; }
    // Raises EReadError "Stream read error" when the value ends before the reader has what it
    // needs, EInvalidGraphic "Bitmap image is not valid" for anything else it cannot read.
    void LoadFromStream(TStream& stream) override;
    // Writes a Windows bitmap file: 8 bits with a colour table for indexed and grey pictures,
    // 32 bits with an alpha mask for pictures with transparency, 24 bits otherwise.
    void SaveToStream(TStream& stream) const override;
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TBitmap>(*this); }

    // Replaces the pixels (a pasted clipboard bitmap, a converted picture).
    void SetImage(QImage image) { image_ = std::move(image); }
};

namespace graphics {
// The decoding and encoding of Windows bitmap files (BmpReader.cpp, BmpWriter.cpp).
QImage ReadWindowsBitmap(const QByteArray& value);
QByteArray WriteWindowsBitmap(const QImage& image);
}  // namespace graphics
