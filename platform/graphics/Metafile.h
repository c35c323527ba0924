// TMetafile: a placeable Windows metafile. Keeps the file's bytes; its size comes from the header's
// bounding box and units per inch at 96 pixels per inch, and drawing plays its records on a painter.
#pragma once

#include "platform/graphics/Graphic.h"

#include <QByteArray>

class TMetafile : public TGraphic {
public:
    const char* ClassName() const override { return "TMetafile"; }
    bool Empty() const override { return data_.isEmpty(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Draw(QPainter& painter, const QRect& rect) const override;
    // Raises EInvalidGraphic "Metafile is not valid" unless the value starts with the complete key,
    // a header with a correct checksum and a well-formed metafile.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TMetafile>(*this); }
    // The metafile played at its natural size on a transparent picture.
    QImage ToImage() const override;

    // The header's bounding box in metafile units.
    QRect Bounds() const { return bounds_; }

private:
    QByteArray data_;
    QRect bounds_;
    int width_ = 0;
    int height_ = 0;
};

namespace graphics::wmf {
// Layout of the placeable header (22 bytes, little-endian):
//   OFFSET SIZE MEANING
//   0      4    key 9AC6CDD7 (bytes D7 CD C6 9A)
//   4      2    handle, 0 in files
//   6      8    bounding box: left, top, right, bottom (signed 16-bit, metafile units)
//   14     2    metafile units per inch
//   16     4    reserved
//   20     2    checksum: the XOR of the ten 16-bit words before it
// then the metafile header (18 bytes): type (1 or 2), header size in words (9), version, size in
// words, object count, largest record in words, unused; then the records: size in words (u32,
// at least 3), function (u16), parameters; function 0 ends the metafile.
inline constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
inline constexpr int kPlaceableHeaderSize = 22;
inline constexpr int kMetaHeaderSize = 18;

// Checks the structure and returns the placeable header's box and units per inch; raises
// "Metafile is not valid".
void CheckMetafile(const QByteArray& value, QRect* bounds, int* unitsPerInch);
// Plays the records with the bounding box mapped onto target (WmfPlayer.cpp).
void PlayMetafile(const QByteArray& value, const QRect& bounds, QPainter& painter, const QRectF& target);
}  // namespace graphics::wmf
