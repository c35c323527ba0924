// Reader of Windows bitmap files: core (OS/2 1.x), OS/2 2.x and info headers up to version 5;
// 1, 4, 8, 16, 24 and 32 bits; RLE4, RLE8 and bit fields; bottom-up and top-down rows.
#include "platform/core/CoreConsts.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpFormat.h"
#include "platform/graphics/ByteCursor.h"
#include "platform/graphics/GraphicsConsts.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>

namespace graphics {

using namespace bmp;

namespace {

[[noreturn]] void ShortRead()
{
    throw EReadError(QString::fromLatin1(CoreConsts::SReadError));
}

[[noreturn]] void InvalidBitmap()
{
    throw EInvalidGraphic(QString::fromLatin1(GraphicsConsts::SInvalidBitmap));
}

// One colour channel of a bit-field pixel, widened to 8 bits by repeating its bits.
class Channel {
public:
    explicit Channel(quint32 mask = 0)
    {
        if (mask == 0)
            return;
        shift_ = std::countr_zero(mask);
        bits_ = std::countr_one(mask >> shift_);
        mask_ = bits_ >= 32 ? 0xFFFFFFFFu : ((1u << bits_) - 1) << shift_;
        if (bits_ < 8) {
            for (quint32 v = 0; v < (1u << bits_); ++v) {
                quint32 out = 0;
                for (int pos = 8 - bits_; pos > -bits_; pos -= bits_)
                    out |= pos >= 0 ? v << pos : v >> -pos;
                lut_[v] = quint8(out);
            }
        }
    }
    bool Present() const { return bits_ > 0; }
    quint8 operator()(quint32 pixel) const
    {
        if (bits_ == 0)
            return 0;
        const quint32 v = (pixel & mask_) >> shift_;
        return bits_ >= 8 ? quint8(v >> (bits_ - 8)) : lut_[v];
    }

private:
    quint32 mask_ = 0;
    int shift_ = 0;
    int bits_ = 0;
    std::array<quint8, 128> lut_{};
};

struct Header {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    quint32 compression = BI_RGB;
    quint32 colorsUsed = 0;
    int colorEntrySize = 4;
    quint32 masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool hasMasks = false;
};

Header ReadHeader(ByteCursor& in)
{
    Header h;
    const quint32 size = in.U32();
    const bool info = size == 40 || size == 52 || size == 56 || size == kV4HeaderSize || size == kV5HeaderSize;
    const bool os2 = !info && size >= kOs2ShortHeaderSize && size <= 64;
    if (size == kCoreHeaderSize) {
        h.width = in.U16();
        h.height = in.U16();
        in.U16();
        h.bits = in.U16();
        h.colorEntrySize = 3;
        return h;
    }
    if (!info && !os2)
        InvalidBitmap();
    in.Need(size - 4);
    const qint64 end = in.Position() + size - 4;
    h.width = in.I32();
    const qint32 rawHeight = in.I32();
    in.U16();
    h.bits = in.U16();
    if (size >= 20)
        h.compression = in.U32();
    if (size >= 36) {
        in.Skip(12);  // image size, pixels per metre
        h.colorsUsed = in.U32();
    }
    if (size >= 52) {
        in.Seek(end - size + 40);
        for (int i = 0; i < (size >= 56 ? 4 : 3); ++i)
            h.masks[i] = in.U32();
        h.hasMasks = true;
    }
    in.Seek(end);
    if (os2 && h.compression > BI_RLE4)  // OS/2 uses 3 and 4 for Huffman and RLE24
        InvalidBitmap();
    if (rawHeight < 0) {
        if (rawHeight == INT32_MIN)
            InvalidBitmap();
        h.topDown = true;
        h.height = -rawHeight;
    } else {
        h.height = rawHeight;
    }
    if (size == 40 && (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS)) {
        for (int i = 0; i < (h.compression == BI_ALPHABITFIELDS ? 4 : 3); ++i)
            h.masks[i] = in.U32();
        h.hasMasks = true;
    }
    return h;
}

void CheckHeader(const Header& h)
{
    if (h.width <= 0 || h.height <= 0)
        InvalidBitmap();
    switch (h.compression) {
    case BI_RGB:
        if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
            InvalidBitmap();
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (h.bits != (h.compression == BI_RLE8 ? 8 : 4) || h.topDown)
            InvalidBitmap();
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if ((h.bits != 16 && h.bits != 32) || !h.hasMasks)
            InvalidBitmap();
        break;
    default:
        InvalidBitmap();
    }
}

QList<QRgb> ReadColorTable(ByteCursor& in, const Header& h)
{
    const quint32 full = 1u << h.bits;
    const quint32 count = (h.colorsUsed == 0 || h.colorsUsed > full) ? full : h.colorsUsed;
    const uchar* p = in.Take(qint64(count) * h.colorEntrySize);
    QList<QRgb> table(full, qRgb(0, 0, 0));
    for (quint32 i = 0; i < count; ++i, p += h.colorEntrySize)
        table[i] = qRgb(p[2], p[1], p[0]);
    return table;
}

void UnpackIndexedRow(const uchar* src, uchar* dst, int width, int bits)
{
    switch (bits) {
    case 8:
        std::memcpy(dst, src, size_t(width));
        break;
    case 4:
        for (int x = 0; x < width; ++x)
            dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        break;
    case 1:
        for (int x = 0; x < width; ++x)
            dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    }
}

// RLE8 and RLE4: runs of one index (two alternating indexes for RLE4), escapes for end of line,
// end of bitmap, a jump, and literal runs padded to a 16-bit boundary. Rows run bottom-up; a value
// that ends without the end-of-bitmap escape leaves the rest of the picture at index 0.
// Blue, green, red byte triples to 0xFFRRGGBB: four pixels from three little-endian words at a time.
void WidenBgrRow(const uchar* src, QRgb* out, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4, src += 12) {
        const quint32 a = qFromLittleEndian<quint32>(src), b = qFromLittleEndian<quint32>(src + 4),
                      c = qFromLittleEndian<quint32>(src + 8);
        out[x] = 0xFF000000u | (a & 0xFFFFFF);
        out[x + 1] = 0xFF000000u | (a >> 24) | ((b & 0xFFFF) << 8);
        out[x + 2] = 0xFF000000u | (b >> 16) | ((c & 0xFF) << 16);
        out[x + 3] = 0xFF000000u | (c >> 8);
    }
    for (; x < width; ++x, src += 3)
        out[x] = 0xFF000000u | (quint32(src[2]) << 16) | (quint32(src[1]) << 8) | src[0];
}

void DecodeRle(ByteCursor& in, QImage& image, bool rle4)
{
    const int width = image.width();
    const int height = image.height();
    int x = 0;
    int y = 0;
    auto put = [&](uchar index) {
        if (x < width && y < height)
            image.scanLine(height - 1 - y)[x] = index;
        ++x;
    };
    while (in.Has(2) && y < height) {
        const int count = in.U8();
        const int code = in.U8();
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(rle4 ? ((i & 1) ? (code & 0x0F) : (code >> 4)) : uchar(code));
            continue;
        }
        if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            x += in.U8();
            y += in.U8();
        } else {
            const int bytes = rle4 ? (code + 1) / 2 : code;
            const uchar* p = in.Take(bytes + (bytes & 1));
            for (int i = 0; i < code; ++i)
                put(rle4 ? ((i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4)) : p[i]);
        }
    }
}

}  // namespace

QImage ReadWindowsBitmap(const QByteArray& value)
{
    ByteCursor in(value.constData(), value.size(), ShortRead);
    in.Need(kFileHeaderSize);
    if (value[0] != 'B' || value[1] != 'M')
        InvalidBitmap();
    in.Skip(10);
    const quint32 offBits = in.U32();

    const Header h = ReadHeader(in);
    CheckHeader(h);
    CheckPictureSize(h.width, h.height);
    const qint64 headerEnd = in.Position();

    QList<QRgb> colorTable;
    if (h.bits <= 8)
        colorTable = ReadColorTable(in, h);
    // The pixel offset of the file header decides where it is sane; some writers leave it 0.
    if (offBits >= quint32(headerEnd) && offBits != quint32(in.Position()))
        in.Seek(offBits);

    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        QImage image = AllocateImage(h.width, h.height, QImage::Format_Indexed8);
        image.setColorTable(colorTable);
        image.fill(0);
        DecodeRle(in, image, h.compression == BI_RLE4);
        return image;
    }

    const qint64 rowBytes = RowBytes(h.width, h.bits);
    // The last row's padding may be missing; its pixels may not.
    in.Need(rowBytes * (h.height - 1) + (qint64(h.width) * h.bits + 7) / 8);
    const uchar* base = in.Here();

    const bool alpha = h.hasMasks && h.compression != BI_RGB && h.masks[3] != 0;
    // 24-bit rows are widened to 32-bit pixels as they are read: the smooth scaling of a paint
    // reads 32-bit pixels only, and converting the whole picture there would hold a second,
    // larger copy of it for a moment.
    QImage::Format format = QImage::Format_RGB32;
    if (h.bits <= 8)
        format = QImage::Format_Indexed8;
    else if (alpha)
        format = QImage::Format_ARGB32;
    QImage image = AllocateImage(h.width, h.height, format);
    if (h.bits <= 8)
        image.setColorTable(colorTable);

    quint32 masks[4] = {0x7C00, 0x03E0, 0x001F, 0};  // 5-5-5 for 16 bits without bit fields
    if (h.compression != BI_RGB)
        std::copy(std::begin(h.masks), std::end(h.masks), masks);
    const bool plain32 = h.bits == 32 &&
        (h.compression == BI_RGB || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF));
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alphaChannel(masks[3]);

    for (int row = 0; row < h.height; ++row) {
        const uchar* src = base + row * rowBytes;
        uchar* dst = image.scanLine(h.topDown ? row : h.height - 1 - row);
        if (h.bits <= 8) {
            UnpackIndexedRow(src, dst, h.width, h.bits);
        } else if (h.bits == 24) {
            WidenBgrRow(src, reinterpret_cast<QRgb*>(dst), h.width);
        } else {
            auto* out = reinterpret_cast<QRgb*>(dst);
            for (int x = 0; x < h.width; ++x) {
                quint32 px;
                if (h.bits == 16) {
                    px = quint32(src[2 * x]) | (quint32(src[2 * x + 1]) << 8);
                } else {
                    std::memcpy(&px, src + 4 * x, 4);
                    px = qFromLittleEndian(px);
                }
                if (plain32 && !alpha)
                    out[x] = px | 0xFF000000u;
                else if (plain32)
                    out[x] = (px & 0xFFFFFF) | (quint32(alphaChannel(px)) << 24);
                else
                    out[x] = qRgba(red(px), green(px), blue(px), alpha ? alphaChannel(px) : 255);
            }
        }
    }
    return image;
}

}  // namespace graphics
