// Writer of Windows bitmap files: the form other bitmap readers take without question.
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpFormat.h"

#include <QtEndian>

namespace graphics {

using namespace bmp;

namespace {

// Appends integers low byte first on any host. It holds only a reference, so the buffer must
// outlive it.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(QByteArray& out) : out_(out) {}
    void U16(quint16 v) { Put(qToLittleEndian(v)); }
    void U32(quint32 v) { Put(qToLittleEndian(v)); }
    void I32(qint32 v) { Put(qToLittleEndian(v)); }

private:
    template <typename T>
    void Put(T v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    QByteArray& out_;
};

}  // namespace

QByteArray WriteWindowsBitmap(const QImage& source)
{
    // A null image gives an empty array, without even a file header.
    if (source.isNull())
        return {};
    QImage image = source;
    int bits = 24;
    QList<QRgb> table;
    if (image.format() == QImage::Format_Grayscale8) {
        bits = 8;
        for (int i = 0; i < 256; ++i)
            table << qRgb(i, i, i);
    } else if (image.format() == QImage::Format_Indexed8 && !image.hasAlphaChannel()) {
        bits = 8;
        // The table may hold fewer than 256 colours; its real size goes into the header and into
        // offBits.
        table = image.colorTable();
    } else if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        image = image.convertToFormat(QImage::Format_Indexed8);
        bits = 8;
        table = image.colorTable();
    } else if (image.hasAlphaChannel()) {
        bits = 32;
        // Indexed pictures with transparent colours also come here. The conversion turns
        // premultiplied pixels into plain ARGB.
        image = image.convertToFormat(QImage::Format_ARGB32);
    } else if (image.format() != QImage::Format_BGR888) {
        // BGR888 already has the file's byte order, so its rows can be copied unchanged below.
        image = image.convertToFormat(QImage::Format_BGR888);
    }

    const bool alpha = bits == 32;
    const int headerSize = alpha ? kV4HeaderSize : kInfoHeaderSize;
    const qint64 rowBytes = RowBytes(image.width(), bits);
    const qint64 imageSize = rowBytes * image.height();
    // A grey picture has 256 table entries, so its pixels start at 14 + 40 + 4 * 256 = 1078.
    const qint64 offBits = kFileHeaderSize + headerSize + 4 * qint64(table.size());

    QByteArray out;
    out.reserve(offBits + imageSize);
    LittleEndianWriter w(out);
    out.append("BM", 2);
    w.U32(quint32(offBits + imageSize));
    w.U32(0);
    w.U32(quint32(offBits));

    w.U32(quint32(headerSize));
    w.I32(image.width());
    // A positive height declares bottom-up rows, which the loop over y from the last row must
    // match.
    w.I32(image.height());
    w.U16(1);
    w.U16(quint16(bits));
    w.U32(alpha ? BI_BITFIELDS : BI_RGB);
    w.U32(quint32(imageSize));
    w.I32(3780);  // 96 pixels per inch, in pixels per metre
    w.I32(3780);
    w.U32(quint32(table.size()));
    w.U32(0);
    if (alpha) {
        w.U32(0x00FF0000);
        w.U32(0x0000FF00);
        w.U32(0x000000FF);
        w.U32(0xFF000000);
        w.U32(0x73524742);  // colour space "sRGB"
        // The four masks and the colour space took 20 bytes, so 108 - 40 - 20 = 48 remain to fill
        // the V4 header.
        out.append(headerSize - kInfoHeaderSize - 20, '\0');  // end points and gamma, unused
    }
    for (QRgb c : table) {
        const char entry[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), 0};
        out.append(entry, 4);
    }

    // Pixel bytes without padding: 5 pixels at 24 bits use 15 bytes of a 16-byte row, leaving 1
    // byte of padding.
    const qsizetype used = qsizetype(image.width()) * bits / 8;
    const QByteArray padding(qsizetype(rowBytes - used), '\0');
    for (int y = image.height() - 1; y >= 0; --y) {
        const char* row = reinterpret_cast<const char*>(image.constScanLine(y));
        if (alpha) {
            for (int x = 0; x < image.width(); ++x) {
                // ARGB32 pixels are numbers in host order; stored low byte first they become blue,
                // green, red, alpha, as the masks declare.
                const quint32 px = qToLittleEndian(reinterpret_cast<const quint32*>(row)[x]);
                out.append(reinterpret_cast<const char*>(&px), 4);
            }
        } else {
            out.append(row, used);
        }
        out.append(padding);
    }
    return out;
}

}  // namespace graphics
