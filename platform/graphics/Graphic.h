// TGraphic: the abstract picture every format class derives from. A graphic knows its size, draws
// itself scaled into a rectangle, loads from a stream (its position to its end) and saves to one.
// Widgets get pixels (ToImage) or a paint call (Draw), never a codec handle.
#pragma once

#include "platform/core/Exception.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <memory>

class QPainter;
class QMimeData;
class TStream;

PICBASE_DECLARE_EXCEPTION(EJPEG, EInvalidGraphic);
PICBASE_DECLARE_EXCEPTION(GIFException, EInvalidGraphic);

class TGraphic {
public:
    virtual ~TGraphic() = default;

    // The class name as the platform spells it ("TBitmap", "TJPEGImage", ...).
    virtual const char* ClassName() const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The colour table of a palette-based graphic; empty when it has none.
    virtual QList<QRgb> Palette() const { return {}; }

    // Draws the graphic scaled into rect.
    virtual void Draw(QPainter& painter, const QRect& rect) const = 0;
    // Replaces the graphic by the one read from stream's position to its end. Raises the format's
    // exception on data it cannot read; the graphic is unchanged then.
    virtual void LoadFromStream(TStream& stream) = 0;
    // Writes the graphic in its own file format.
    virtual void SaveToStream(TStream& stream) const = 0;

    // A new graphic of the same class holding a copy of this one.
    virtual std::unique_ptr<TGraphic> Clone() const = 0;
    // The pixels at natural size (transparent where the graphic is). Null when empty.
    virtual QImage ToImage() const = 0;
    // Puts the graphic on clipboard data in its own format (pixels and, where it has them, its bytes).
    virtual void SaveToClipboardFormat(QMimeData& data) const;

protected:
    TGraphic() = default;
    TGraphic(const TGraphic&) = default;
    TGraphic& operator=(const TGraphic&) = default;
};

namespace graphics {
// Raises EOutOfResources when a width by height picture cannot be held; every reader checks the
// size from a header here before it allocates pixels.
void CheckPictureSize(qint64 width, qint64 height);
// The most pixels one picture may have; 2^28 (16384 by 16384, 1 GiB at four bytes a pixel) unless
// set lower (the fuzz target does, so its time goes to the parsers rather than to filling memory).
qint64 MaxPicturePixels();
void SetMaxPicturePixels(qint64 pixels);
// A QImage of the given size and format, or the same error when it cannot be allocated.
QImage AllocateImage(int width, int height, QImage::Format format);
// The bytes from the stream's position to its end; the stream is left at its end. A memory stream
// at position 0 shares its buffer instead of copying it.
QByteArray ReadStreamRest(TStream& stream);
}  // namespace graphics
