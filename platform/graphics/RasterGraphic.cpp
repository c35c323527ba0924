#include "platform/graphics/RasterGraphic.h"

#include <QPainter>

void TRasterGraphic::Draw(QPainter& painter, const QRect& rect) const
{
    if (image_.isNull() || rect.isEmpty())
        return;
    painter.drawImage(rect, image_);
}
