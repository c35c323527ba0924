// The stored-picture decoder: which reader gets which value, the size test, and the picture left
// untouched when a reader fails.
#include "DBCtrls/DBImage.h"
#include "graphics_support.h"
#include "platform/core/Stream.h"
#include "platform/db/Field.h"
#include "platform/db/MemDataSet.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GIFImage.h"
#include "platform/graphics/Picture.h"

#include <QBuffer>
#include <QDir>
#include <gtest/gtest.h>

using namespace testing_graphics;

namespace {

// Builds values with zero bytes, at which a QByteArray made from a plain literal would stop, and
// with bytes above 127.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray SmallBitmapFile()
{
    return graphics::WriteWindowsBitmap(SamplePicture(5, 3));
}

// A picture holding a known graphic, counting its change notices.
struct WatchedPicture {
    TPicture picture;
    int changes = 0;
    WatchedPicture()
    {
        // Assigned before OnChange is set, so the setup is not counted and changes starts at 0.
        picture.Assign(std::make_unique<TBitmap>(SamplePicture(7, 4)).get());
        picture.OnChange = [this](QObject*) { ++changes; };
    }
};

struct Case {
    const char* name;
    QByteArray value;
    // Compared with the exact class name, so an error of a base or sibling class does not pass.
    const char* errorClass;  // null: no error
    // Null where only the start of the message is checked, as the JPEG rows do with "JPEG error
    // #".
    const char* errorText;
};

// Fills up with zero bytes to the given total size, not by that amount: Padded("BM", 13) adds 11.
QByteArray Padded(QByteArray head, int size = 64)
{
    head.append(size - head.size(), '\0');
    return head;
}

}  // namespace

TEST(DecodeStoredPicture, ValuesThatDecodeToNothingEmptyThePicture)
{
    // No value is longer than three bytes, and even a complete signature counts as nothing at that
    // length. The four-byte BM value in the next test does reach a reader and throws. Here the old
    // graphic goes, with a single change notice.
    const QByteArray values[] = {QByteArray(), QByteArray("G"), QByteArray("BM"), QByteArray("GIF"),
                                 Bytes({0xFF, 0xD8, 0xFF})};
    for (const QByteArray& value : values) {
        WatchedPicture target;
        EXPECT_FALSE(TDBImage::DecodeStoredPicture(&value, target.picture)) << value.toHex().constData();
        EXPECT_EQ(target.picture.Graphic(), nullptr);
        EXPECT_EQ(target.changes, 1);
    }
    WatchedPicture target;
    // A bare nullptr would fit both the byte array and the field overload, so the cast picks one.
    EXPECT_FALSE(TDBImage::DecodeStoredPicture(static_cast<const QByteArray*>(nullptr), target.picture));
    EXPECT_EQ(target.picture.Graphic(), nullptr);
}

TEST(DecodeStoredPicture, ReaderFailuresLeaveThePictureAsItWas)
{
    QByteArray png;
    QByteArray icon = Padded(Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}));
    QByteArray emf = Padded(Bytes({1, 0, 0, 0, 0x6C, 0, 0, 0}));
    emf.replace(40, 4, " EMF");
    {
        QImage image = SamplePicture(4, 4);
        QByteArray buffer;
        QBuffer device(&buffer);
        device.open(QIODevice::WriteOnly);
        image.save(&device, "PNG");
        png = buffer;
    }
    QByteArray badBmpThird = SmallBitmapFile();
    badBmpThird[2] = 'x';  // the third byte is not compared; the file still reads
    // The error shows which reader was chosen. Values with no known signature, among them PNG,
    // icon and lower-case gif, end in the bitmap reader's message. The 13 and 14 byte rows sit on
    // either side of the 14-byte bitmap file header: one runs out of data, the other is read and
    // then refused. "EXIF" goes to the JPEG reader, and a metafile key wrong only in its fourth
    // byte still goes to the metafile reader.
    const Case cases[] = {
        {"BM and two zero bytes", Bytes({'B', 'M', 0, 0}), "EReadError", "Stream read error"},
        {"13 bytes of BM", Padded("BM", 13), "EReadError", "Stream read error"},
        {"unknown 14 bytes", Padded("XYZ", 14), "EInvalidGraphic", "Bitmap image is not valid"},
        {"lower-case gif", Padded("gif89a"), "EInvalidGraphic", "Bitmap image is not valid"},
        {"PNG", png, "EInvalidGraphic", "Bitmap image is not valid"},
        {"icon", icon, "EInvalidGraphic", "Bitmap image is not valid"},
        {"enhanced metafile", emf, "EInvalidGraphic", "Bitmap image is not valid"},
        {"EXI", Padded("EXIF"), "EJPEG", nullptr},
        {"metafile key with a wrong fourth byte", Padded(Bytes({0xD7, 0xCD, 0xC6, 0x9B})), "EInvalidGraphic",
         "Metafile is not valid"},
        {"GIF with another version", Padded("GIF90a"), "GIFException", "Unsupported GIF version"},
        {"GIF cut after the screen", QByteArray("GIF89a\x02\0\x02\0", 10), "GIFException", "Premature end of data"},
        {"JPEG cut after the marker", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), "EJPEG", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPicture target;
        // The same pointer afterwards, together with no change notice, shows that the picture was
        // never emptied and refilled on the way.
        const TGraphic* before = target.picture.Graphic();
        try {
            TDBImage::DecodeStoredPicture(&c.value, target.picture);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), c.errorClass);
            if (c.errorText)
                EXPECT_EQ(e.Message(), QString::fromLatin1(c.errorText));
            else
                EXPECT_TRUE(e.Message().startsWith(QStringLiteral("JPEG error #"))) << e.what();
        }
        EXPECT_EQ(target.picture.Graphic(), before);
        EXPECT_EQ(target.changes, 0);
    }
}

TEST(DecodeStoredPicture, SignatureChoosesTheReader)
{
    QByteArray bmp = SmallBitmapFile();
    // With the third byte altered the value still loads as a bitmap, so the choice rests on "BM"
    // alone.
    bmp[2] = 'x';
    WatchedPicture target;
    ASSERT_TRUE(TDBImage::DecodeStoredPicture(&bmp, target.picture));
    ASSERT_NE(target.picture.Graphic(), nullptr);
    EXPECT_STREQ(target.picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(target.picture.Width(), 5);
    EXPECT_EQ(target.picture.Height(), 3);
    // One notice for the whole replacement: the old graphic is not cleared in a separate, visible
    // step.
    EXPECT_EQ(target.changes, 1);
}

TEST(DecodeStoredPicture, CrossingTheSizeLimitGivesAClearError)
{
    // A 65535 by 65535 screen and image with hardly any data, and a bitmap header of that size.
    const QByteArray gif = QByteArray("GIF89a") + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0, 0, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, ';'});
    // 54 bytes are the 14-byte file header and the 40-byte info header, with no pixels after them.
    // Width and height are little-endian at offsets 18 and 22, so FF FF 00 00 gives 65535. The
    // size has to be refused from the header, since 65535 by 65535 pixels at 4 bytes each would
    // need about 17 GB.
    QByteArray bmp = Padded("BM", 54);
    bmp[14] = 40;
    bmp[18] = bmp[19] = bmp[22] = bmp[23] = char(0xFF);
    bmp[26] = 1;
    bmp[28] = 24;
    for (const QByteArray& value : {gif, bmp}) {
        TPicture picture;
        try {
            TDBImage::DecodeStoredPicture(&value, picture);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), "EOutOfResources");
            // Both formats must give the same class and wording.
            EXPECT_EQ(e.Message(), QStringLiteral("Picture of 65535 by 65535 pixels is too large to load"));
        }
    }
}

TEST(DecodeStoredPicture, ReadsTheFieldsValue)
{
    TMemDataSet dataSet;
    dataSet.AddColumn(QStringLiteral("ris"), ftBlob);
    dataSet.AddColumn(QStringLiteral("name"), ftString, 20);
    // The first row holds a bitmap, the second a null blob, which covers both outcomes for one
    // field.
    dataSet.Rows() = {{SmallBitmapFile(), QStringLiteral("a")}, {QVariant(), QStringLiteral("b")}};
    dataSet.Open();
    WatchedPicture target;
    EXPECT_TRUE(TDBImage::DecodeStoredPicture(dataSet.FieldByName(QStringLiteral("ris")), target.picture));
    EXPECT_EQ(target.picture.Width(), 5);
    // A text field yields no picture even though the row has a value, and the bitmap loaded just
    // before is emptied.
    EXPECT_FALSE(TDBImage::DecodeStoredPicture(dataSet.FieldByName(QStringLiteral("name")), target.picture));
    EXPECT_EQ(target.picture.Graphic(), nullptr);
    // Filled again because the previous call left it empty; otherwise the check for null below
    // would prove nothing. The same is done before the null blob.
    target.picture.Assign(std::make_unique<TBitmap>(SamplePicture(2, 2)).get());
    EXPECT_FALSE(TDBImage::DecodeStoredPicture(static_cast<TField*>(nullptr), target.picture));
    EXPECT_EQ(target.picture.Graphic(), nullptr);
    dataSet.Next();
    target.picture.Assign(std::make_unique<TBitmap>(SamplePicture(2, 2)).get());
    EXPECT_FALSE(TDBImage::DecodeStoredPicture(dataSet.FieldByName(QStringLiteral("ris")), target.picture));
    EXPECT_EQ(target.picture.Graphic(), nullptr);
}

// Inputs the fuzz target once crashed on, kept under tests/data/pictures as fuzz_<format>_<symptom>.
TEST(DecodeStoredPicture, EarlierFuzzFindingsDecodeOrFailCleanly)
{
    const QDir dir(QStringLiteral(PICBASE_SOURCE_DIR "/tests/data/pictures"));
    const QStringList files = dir.entryList({QStringLiteral("fuzz_*")}, QDir::Files);
    // Without this a moved or empty directory would let the loop run zero times and the test pass.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray value = ReadFile(dir.filePath(name));
        TPicture picture;
        // Either outcome is accepted, a picture or an Exception. Converting to an image also runs
        // the drawing side, where a value that loaded may still fail. An exception of another type
        // escapes and fails the test.
        try {
            TDBImage::DecodeStoredPicture(&value, picture);
            if (picture.Graphic())
                picture.Graphic()->ToImage();
        } catch (const Exception&) {
        }
    }
}
