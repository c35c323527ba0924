// Writes seed pictures for picture_decode into a folder: small files of every format and variant
// the stored-picture decoder reaches by its first bytes (bitmaps of each depth and compression,
// JPEG baseline, progressive, greyscale and behind "EXIF", GIF still and with a second frame, a
// placeable metafile), every pixel computed here so the fuzzer starts past the headers.
//   picture_seeds SEED_DIR
#include "tools/demo/DemoPictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

QImage Sample(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x ^ y) * 16 & 0xFF));
    return image;
}

QImage Indexed(int w, int h, int colours)
{
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorCount(colours);
    for (int i = 0; i < colours; ++i)
        image.setColor(i, qRgb(i * 255 / colours, 255 - i * 255 / colours, i * 37 & 0xFF));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, uint((x / 3 + y) % colours));
    return image;
}

QByteArray Saved(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        throw std::runtime_error("cannot write a seed picture");
    return bytes;
}

// A Windows bitmap built field by field, for the variants Qt's writer does not make.
class Bmp {
public:
    void U16(uint v) { b_.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); }
    void U32(uint v) { U16(v & 0xFFFF), U16(v >> 16); }
    void Bytes(std::initializer_list<int> bytes)
    {
        for (int v : bytes)
            b_.append(char(v));
    }
    // File header, then an info header (40 bytes) of w by h (negative: top-down).
    void Info(int w, int h, int bits, int compression, int colours)
    {
        U16(0x4D42), U32(0), U32(0), U32(0);
        U32(40), U32(uint(w)), U32(uint(h)), U16(1), U16(uint(bits)), U32(uint(compression));
        U32(0), U32(2835), U32(2835), U32(uint(colours)), U32(0);
    }
    // OS/2 core header (12 bytes).
    void Core(int w, int h, int bits)
    {
        U16(0x4D42), U32(0), U32(0), U32(0);
        U32(12), U16(uint(w)), U16(uint(h)), U16(1), U16(uint(bits));
    }
    void Palette(int n, bool quads = true)
    {
        for (int i = 0; i < n; ++i) {
            Bytes({i * 40 & 0xFF, 255 - i * 16 & 0xFF, i * 90 & 0xFF});
            if (quads)
                Bytes({0});
        }
    }
    // Sets the file size and the offset of the pixels (they start at `pixels`).
    QByteArray Finish(int pixels)
    {
        Put32(2, uint(b_.size()));
        Put32(10, uint(pixels));
        return b_;
    }
    int Size() const { return int(b_.size()); }

private:
    void Put32(int at, uint v)
    {
        for (int i = 0; i < 4; ++i)
            b_[at + i] = char(v >> (8 * i) & 0xFF);
    }
    QByteArray b_;
};

QByteArray Rle8()
{
    Bmp b;
    b.Info(8, 4, 8, 1, 4);
    b.Palette(4);
    const int pixels = b.Size();
    b.Bytes({8, 1, 0, 0});                     // a run of 8, end of line
    b.Bytes({0, 4, 0, 1, 2, 3, 4, 3, 0, 0});  // 4 literal pixels, a run of 4, end of line
    b.Bytes({0, 2, 2, 1, 8, 2, 0, 1});         // move by (2, 1), a run, end of bitmap
    return b.Finish(pixels);
}

QByteArray Rle4()
{
    Bmp b;
    b.Info(8, 3, 4, 2, 16);
    b.Palette(16);
    const int pixels = b.Size();
    b.Bytes({8, 0x12, 0, 0});                         // a run of 8 alternating pixels, end of line
    b.Bytes({0, 6, 0x34, 0x56, 0x78, 0, 2, 0x9A, 0, 0});  // 6 literal pixels, a run of 2, end of line
    b.Bytes({4, 0xFF, 0, 1});
    return b.Finish(pixels);
}

QByteArray FourBit()
{
    Bmp b;
    b.Info(5, -3, 4, 0, 16);  // top-down
    b.Palette(16);
    const int pixels = b.Size();
    for (int y = 0; y < 3; ++y)
        b.Bytes({0x01, 0x23, 0x40 + y, 0});
    return b.Finish(pixels);
}

QByteArray SixteenBitFields()
{
    Bmp b;
    b.Info(3, 2, 16, 3, 0);
    b.U32(0xF800), b.U32(0x07E0), b.U32(0x001F);  // 5-6-5 masks
    const int pixels = b.Size();
    for (int y = 0; y < 2; ++y)
        b.Bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0});
    return b.Finish(pixels);
}

QByteArray ThirtyTwoBit()
{
    Bmp b;
    b.Info(2, 2, 32, 0, 0);
    const int pixels = b.Size();
    b.Bytes({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0});
    return b.Finish(pixels);
}

QByteArray Os2Core()
{
    Bmp b;
    b.Core(4, 2, 1);
    b.Palette(2, false);
    const int pixels = b.Size();
    b.Bytes({0xA0, 0, 0, 0, 0x50, 0, 0, 0});
    return b.Finish(pixels);
}

// A GIF of two frames: the second one smaller, placed inside the first, with transparency.
QByteArray TwoFrameGif()
{
    QByteArray gif = demo::EncodeGif(Indexed(12, 8, 8));
    gif.replace(3, 3, "89a");  // extensions need GIF89a
    gif.chop(1);               // the trailer
    const QByteArray second = demo::EncodeGif(Indexed(4, 4, 4));
    // Graphic control extension: dispose to background, 10/100 s, transparent colour 1.
    gif.append(QByteArray("\x21\xF9\x04\x09\x0A\x00\x01\x00", 8));
    // The second file's image block with its descriptor moved to (2, 2): it starts after the
    // header (6), screen descriptor (7) and its 256-colour table (768).
    QByteArray block = second.mid(6 + 7 + 768);
    block[1] = 2, block[3] = 2;
    gif.append(block);
    return gif;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_seeds SEED_DIR\n");
        return 2;
    }
    try {
        const QDir dir(QString::fromLocal8Bit(argv[1]));
        if (!dir.mkpath(QStringLiteral(".")))
            throw std::runtime_error("cannot make the seed folder");
        const QImage sample = Sample(13, 7);
        const QByteArray jpeg = demo::EncodeJpeg(sample, 75);
        const std::vector<std::pair<const char*, QByteArray>> seeds = {
            {"bmp-1bit", Saved(sample.convertToFormat(QImage::Format_Mono), "BMP")},
            {"bmp-4bit", FourBit()},
            {"bmp-8bit", Saved(Indexed(9, 5, 16), "BMP")},
            {"bmp-16bit-fields", SixteenBitFields()},
            {"bmp-24bit", demo::EncodeBmp(sample)},
            {"bmp-32bit", ThirtyTwoBit()},
            {"bmp-rle8", Rle8()},
            {"bmp-rle4", Rle4()},
            {"bmp-os2", Os2Core()},
            {"jpeg", jpeg},
            {"jpeg-progressive", Saved(sample, "JPG", true)},
            {"jpeg-grey", Saved(sample.convertToFormat(QImage::Format_Grayscale8), "JPG")},
            {"jpeg-exif", QByteArray("EXIF\0\0", 6) + jpeg},
            {"gif", demo::EncodeGif(Indexed(10, 6, 16))},
            {"gif-two-frames", TwoFrameGif()},
            {"wmf", demo::MakeShapesMetafile(20, 12)},
        };
        for (const auto& [name, bytes] : seeds) {
            QFile out(dir.filePath(QString::fromLatin1(name)));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write a seed file");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "picture_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
