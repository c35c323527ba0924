// TRasterGraphic: the part shared by the graphics that hold decoded pixels (bitmap, JPEG, GIF):
// the image, its size and palette, and drawing it scaled. Each subclass reads its own format.
#pragma once

#include "platform/graphics/Graphic.h"

class TRasterGraphic : public TGraphic {
public:
    bool Empty() const override { return image_.isNull(); }
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    QList<QRgb> Palette() const override { return image_.colorTable(); }
    void Draw(QPainter& painter, const QRect& rect) const override;
    QImage ToImage() const override { return image_; }

    // The decoded pixels as held (indexed, grey, BGR, RGB32 or ARGB32).
    const QImage& Image() const { return image_; }

protected:
    TRasterGraphic() = default;
    QImage image_;
};
