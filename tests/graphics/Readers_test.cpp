// The readers against another decoder: files made by ImageMagick from a picture drawn here, decoded
// by our classes and by ImageMagick, pixel for pixel (exact for lossless formats, a small tolerance
// for JPEG). Variants ImageMagick does not write are built byte by byte below.
#include "graphics_support.h"
#include "platform/core/Stream.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GIFImage.h"
#include "platform/graphics/JPEGImage.h"

#include <QDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace testing_graphics;

namespace {

struct Variant {
    const char* name;
    const char* source;  // "rgb" or "alpha"
    QStringList options;
    const char* output;  // ImageMagick output format and name, e.g. "BMP3:%1.bmp"
    int tolerance;
};

std::unique_ptr<TGraphic> LoadFile(const QString& path, TGraphic* graphic)
{
    TMemoryStream stream(ReadFile(path));
    graphic->LoadFromStream(stream);
    return nullptr;
}

class ReaderAgainstImageMagick : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (!HaveConvert())
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        ASSERT_TRUE(dir_.isValid());
        SamplePicture(37, 23).save(dir_.filePath(QStringLiteral("rgb.png")));
        SamplePicture(37, 23, true).save(dir_.filePath(QStringLiteral("alpha.png")));
    }
    QTemporaryDir dir_;
};

TEST_P(ReaderAgainstImageMagick, DecodesTheSamePixels)
{
    const Variant& v = GetParam();
    const QString out = QString::fromLatin1(v.output).arg(dir_.filePath(QString::fromLatin1(v.name)));
    const QString file = out.contains(u':') ? out.section(u':', 1) : out;
    QString log;
    ASSERT_TRUE(Convert(QStringList{dir_.filePath(QString::fromLatin1(v.source) + QStringLiteral(".png"))} +
                            v.options + QStringList{out},
                        &log))
        << log.toStdString();

    std::unique_ptr<TGraphic> graphic;
    if (file.endsWith(QStringLiteral(".bmp")))
        graphic = std::make_unique<TBitmap>();
    else if (file.endsWith(QStringLiteral(".gif")))
        graphic = std::make_unique<TGIFImage>();
    else
        graphic = std::make_unique<TJPEGImage>();
    LoadFile(file, graphic.get());

    int width = 0, height = 0;
    const QByteArray reference = ReferenceRgba(file, &width, &height);
    const int difference = MaxDifference(graphic->ToImage(), reference, width, height);
    EXPECT_GE(difference, 0) << "size " << graphic->Width() << "x" << graphic->Height() << " against " << width
                             << "x" << height;
    EXPECT_LE(difference, v.tolerance);
}

const Variant kVariants[] = {
    {"bmp24", "rgb", {"-type", "TrueColor"}, "BMP3:%1.bmp", 0},
    {"bmp8", "rgb", {"-colors", "200", "-type", "Palette", "-compress", "None"}, "BMP3:%1.bmp", 0},
    {"bmp8rle", "rgb", {"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "BMP3:%1.bmp", 0},
    {"bmp4", "rgb", {"-colors", "12", "-type", "Palette", "-compress", "None"}, "BMP3:%1.bmp", 0},
    {"bmp1", "rgb", {"-monochrome"}, "BMP3:%1.bmp", 0},
    {"bmpcore", "rgb", {"-type", "TrueColor"}, "BMP2:%1.bmp", 0},
    {"bmp565", "rgb", {"-define", "bmp:subtype=RGB565"}, "BMP:%1.bmp", 0},
    {"bmp555", "rgb", {"-define", "bmp:subtype=RGB555"}, "BMP:%1.bmp", 0},
    {"bmp32alpha", "alpha", {}, "BMP:%1.bmp", 0},
    {"gif", "rgb", {"-colors", "64"}, "%1.gif", 0},
    {"gifinterlaced", "rgb", {"-colors", "64", "-interlace", "GIF"}, "%1.gif", 0},
    {"giftransparent", "alpha", {"-colors", "32"}, "%1.gif", 0},
    {"gif87", "rgb", {"-colors", "16"}, "GIF87:%1.gif", 0},
    {"jpeg", "rgb", {"-quality", "90"}, "%1.jpg", 2},
    {"jpegprogressive", "rgb", {"-quality", "85", "-interlace", "JPEG"}, "%1.jpg", 2},
    {"jpeggrey", "rgb", {"-colorspace", "Gray"}, "%1.jpg", 2},
    {"jpegcmyk", "rgb", {"-colorspace", "CMYK"}, "%1.jpg", 3},
};

INSTANTIATE_TEST_SUITE_P(Files, ReaderAgainstImageMagick, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bitmap variants built byte by byte ----------------------------------------------------

QByteArray Le16(int v)
{
    const quint16 x = qToLittleEndian(quint16(v));
    return QByteArray(reinterpret_cast<const char*>(&x), 2);
}
QByteArray Le32(qint64 v)
{
    const quint32 x = qToLittleEndian(quint32(v));
    return QByteArray(reinterpret_cast<const char*>(&x), 4);
}

// A bitmap file with an info header of headerSize bytes (40, 52, 56, 108 or 124).
QByteArray BuildBitmap(int headerSize, int width, int height, int bits, int compression, const QByteArray& extra,
                       const QByteArray& pixels)
{
    QByteArray header = Le32(headerSize) + Le32(width) + Le32(height) + Le16(1) + Le16(bits) + Le32(compression) +
                        Le32(pixels.size()) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
    QByteArray masks;
    if (headerSize > 40) {
        header += extra.left(headerSize - 40);
        header.append(headerSize - header.size(), '\0');
    } else {
        masks = extra;
    }
    const qint64 off = 14 + header.size() + masks.size();
    return QByteArray("BM") + Le32(off + pixels.size()) + Le32(0) + Le32(off) + header + masks + pixels;
}

QImage Load(const QByteArray& file)
{
    TBitmap bitmap;
    TMemoryStream stream(file);
    bitmap.LoadFromStream(stream);
    return bitmap.ToImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(BitmapReader, TopDownRowsAndVersionedHeaders)
{
    // 2 by 2, 24 bits: blue, green / red, white from the top.
    const QByteArray topDown = QByteArray::fromHex("ff000000ff000000") + QByteArray::fromHex("0000ffffffff0000");
    for (int headerSize : {40, 52, 56, 108, 124}) {
        SCOPED_TRACE(headerSize);
        const QByteArray file = BuildBitmap(headerSize, 2, -2, 24, 0, {}, topDown);
        EXPECT_EQ(graphics::ReadWindowsBitmap(file).format(), QImage::Format_RGB32);  // what a scaled paint reads
        const QImage image = Load(file);
        ASSERT_EQ(image.size(), QSize(2, 2));
        EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));
        EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
        EXPECT_EQ(image.pixel(0, 1), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
    }
}

TEST(BitmapReader, BitFieldsWithTheMasksAfterAnInfoHeader)
{
    // 16 bits 5-6-5, one row of two pixels: pure red, pure green.
    const QByteArray masks = Le32(0xF800) + Le32(0x07E0) + Le32(0x001F);
    const QImage image = Load(BuildBitmap(40, 2, 1, 16, 3, masks, Le16(0xF800) + Le16(0x07E0)));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
}

TEST(BitmapReader, Rle4RunsLiteralsAndJumps)
{
    // 6 by 2, colours 0 black, 1 red, 2 green, 3 blue. Bottom row: run of 5 alternating 1,2 then
    // end of line; top row: literal 3,1,2 (padded), jump 1 right, end of bitmap.
    const QByteArray palette = QByteArray::fromHex("00000000" "0000ff00" "00ff0000" "ff000000");
    const QByteArray rle = QByteArray::fromHex("0512" "0000" "0003" "3120" "0002" "0100" "0001");
    QByteArray header = Le32(40) + Le32(6) + Le32(2) + Le16(1) + Le16(4) + Le32(2) + Le32(rle.size()) + Le32(0) +
                        Le32(0) + Le32(4) + Le32(0);
    const qint64 off = 14 + 40 + 16;
    const QImage image = Load(QByteArray("BM") + Le32(off + rle.size()) + Le32(0) + Le32(off) + header + palette + rle);
    const QRgb k = qRgb(0, 0, 0), r = qRgb(255, 0, 0), g = qRgb(0, 255, 0), b = qRgb(0, 0, 255);
    const QRgb bottom[6] = {r, g, r, g, r, k};
    const QRgb top[6] = {b, r, g, k, k, k};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(image.pixel(x, 1), bottom[x]) << x;
        EXPECT_EQ(image.pixel(x, 0), top[x]) << x;
    }
}

TEST(BitmapReader, DamagedHeadersAndShortData)
{
    const QByteArray pixels = QByteArray::fromHex("ff000000ff000000") + QByteArray::fromHex("0000ffffffff0000");
    struct Bad {
        const char* name;
        QByteArray file;
        const char* text;
    } cases[] = {
        {"zero width", BuildBitmap(40, 0, 2, 24, 0, {}, pixels), "Bitmap image is not valid"},
        {"header size 8", BuildBitmap(40, 2, 2, 24, 0, {}, pixels).replace(14, 4, Le32(8)), "Bitmap image is not valid"},
        {"7 bits", BuildBitmap(40, 2, 2, 7, 0, {}, pixels), "Bitmap image is not valid"},
        {"JPEG inside", BuildBitmap(40, 2, 2, 24, 4, {}, pixels), "Bitmap image is not valid"},
        {"top-down RLE", BuildBitmap(40, 2, -2, 8, 1, QByteArray(1024, '\0'), pixels), "Bitmap image is not valid"},
        {"pixels cut short", BuildBitmap(40, 2, 2, 24, 0, {}, pixels).chopped(3), "Stream read error"},
        {"header cut short", BuildBitmap(40, 2, 2, 24, 0, {}, {}).left(30), "Stream read error"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Load(c.file);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.text));
        }
    }
}

TEST(BitmapWriter, RoundTripsThroughOurReaderAndImageMagick)
{
    QTemporaryDir dir;
    QImage indexed = SamplePicture(13, 7).convertToFormat(QImage::Format_Indexed8);
    const QImage pictures[] = {SamplePicture(13, 7), SamplePicture(13, 7, true), indexed,
                               SamplePicture(13, 7).convertToFormat(QImage::Format_Grayscale8)};
    int n = 0;
    for (const QImage& picture : pictures) {
        SCOPED_TRACE(n);
        TBitmap bitmap(picture);
        TMemoryStream out;
        bitmap.SaveToStream(out);
        const QImage back = Load(out.Data());
        EXPECT_EQ(back, picture.convertToFormat(QImage::Format_ARGB32));
        if (HaveConvert()) {
            const QString file = dir.filePath(QStringLiteral("w%1.bmp").arg(n));
            WriteFile(file, out.Data());
            int width = 0, height = 0;
            const QByteArray reference = ReferenceRgba(file, &width, &height);
            EXPECT_EQ(MaxDifference(picture, reference, width, height), 0);
        }
        ++n;
    }
}

TEST(JPEGReader, KeepsTheFileBytesAndReportsCodecErrors)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    SamplePicture(16, 16).save(dir.filePath(QStringLiteral("s.png")));
    ASSERT_TRUE(Convert({dir.filePath(QStringLiteral("s.png")), dir.filePath(QStringLiteral("s.jpg"))}));
    const QByteArray file = ReadFile(dir.filePath(QStringLiteral("s.jpg")));
    TJPEGImage jpeg;
    TMemoryStream in(file);
    jpeg.LoadFromStream(in);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    EXPECT_EQ(out.Data(), file);

    QByteArray damaged = file;
    damaged[3] = char(0xFF);  // a marker segment length the codec refuses
    damaged[4] = char(0xFF);
    damaged[5] = char(0xFF);
    damaged.truncate(40);
    TMemoryStream bad(damaged);
    try {
        jpeg.LoadFromStream(bad);
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("JPEG error #"))) << e.what();
    }
    EXPECT_EQ(jpeg.Width(), 16);  // unchanged by the failed load
}

TEST(GIFReader, FirstFrameOfAnAnimation)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    SamplePicture(20, 10).save(dir.filePath(QStringLiteral("a.png")));
    SamplePicture(20, 10).mirrored().save(dir.filePath(QStringLiteral("b.png")));
    const QString gif = dir.filePath(QStringLiteral("anim.gif"));
    ASSERT_TRUE(Convert({dir.filePath(QStringLiteral("a.png")), dir.filePath(QStringLiteral("b.png")),
                         QStringLiteral("-colors"), QStringLiteral("64"), gif}));
    TGIFImage image;
    LoadFile(gif, &image);
    int width = 0, height = 0;
    const QByteArray reference = ReferenceRgba(gif, &width, &height);
    EXPECT_EQ(MaxDifference(image.ToImage(), reference, width, height), 0);
}
