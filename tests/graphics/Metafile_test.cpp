// Placeable metafiles: the header checks, the size from the box and units per inch, and playback.
#include "platform/core/Stream.h"
#include "platform/graphics/Metafile.h"

#include <QPainter>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Collects records and wraps them in the headers and the end record. Numbers are written low byte
// first, whatever the host's byte order.
class WmfBuilder {
public:
    WmfBuilder& Record(int function, std::initializer_list<int> words)
    {
        // A record's size counts 16-bit words including its own header: two for the size and one
        // for the function, so four parameters give 7.
        Put32(3 + int(words.size()));
        Put16(function);
        for (int w : words)
            Put16(w);
        return *this;
    }
    QByteArray Build(int left, int top, int right, int bottom, int inch, int objects = 4) const
    {
        QByteArray head;
        auto put16 = [&head](int v) { head.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
        put16(0xCDD7), put16(0x9AC6), put16(0), put16(left), put16(top), put16(right), put16(bottom), put16(inch);
        put16(0), put16(0);
        // The checksum is the XOR of the ten words before it. The casts to quint8 keep a signed
        // char from spreading its sign into the high byte.
        quint16 sum = 0;
        for (int i = 0; i < 10; ++i)
            sum ^= quint16(quint8(head[2 * i]) | (quint8(head[2 * i + 1]) << 8));
        put16(sum);
        // 9 words of standard header, the records, and 3 words of end record. One record with two
        // parameters takes 5, giving 17.
        const int words = 9 + int(records_.size() / 2) + 3;
        put16(1), put16(9), put16(0x300), put16(words & 0xFFFF), put16(words >> 16), put16(objects);
        put16(16), put16(0), put16(0);
        return head + records_ + QByteArray::fromHex("030000000000");
    }

private:
    void Put16(int v) { records_.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
    void Put32(int v) { Put16(v & 0xFFFF), Put16(v >> 16); }
    QByteArray records_;
};

TMetafile Load(const QByteArray& value)
{
    TMetafile metafile;
    TMemoryStream stream(value);
    metafile.LoadFromStream(stream);
    return metafile;
}

}  // namespace

TEST(Metafile, SizeFromTheBoxAtNinetySixPixelsPerInch)
{
    EXPECT_EQ(Load(WmfBuilder().Build(0, 0, 200, 100, 96)).Width(), 200);
    // The box is 1440 + 720 = 2160 units wide, which is 1.5 inches or 144 pixels; 2880 units are 2
    // inches or 192.
    const TMetafile twips = Load(WmfBuilder().Build(-720, 0, 1440, 2880, 1440));
    EXPECT_EQ(twips.Width(), 144);  // 1.5 inch
    EXPECT_EQ(twips.Height(), 192);
}

TEST(Metafile, PlaysObjectsAndShapesAndSkipsUnknownRecords)
{
    WmfBuilder wmf;
    // Parameters are stored in reverse, y before x, and the rectangle as bottom, right, top, left.
    // Created objects are numbered from 0 in order, so the brush is 0 and the pen 1 when selected.
    wmf.Record(0x020B, {0, 0})               // window origin
        .Record(0x020C, {100, 200})           // window extent 200 x 100
        .Record(0x02FC, {0, 0x00FF, 0, 0})    // solid red brush (colour 0x000000FF)
        .Record(0x012D, {0})                  // select it
        .Record(0x02FA, {5, 0, 0, 0, 0})      // null pen
        .Record(0x012D, {1})
        .Record(0x1234, {1, 2, 3})            // unknown: skipped
        .Record(0x041B, {50, 100, 10, 10});   // rectangle (10, 10)-(100, 50)
    const TMetafile metafile = Load(wmf.Build(0, 0, 200, 100, 96));
    const QImage image = metafile.ToImage();
    ASSERT_EQ(image.size(), QSize(200, 100));
    EXPECT_EQ(image.pixel(50, 30), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(150, 80)), 0);

    // Drawn scaled into half the size.
    QImage half(100, 50, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::white);
    QPainter painter(&half);
    metafile.Draw(painter, half.rect());
    painter.end();
    // At half size (25, 15) matches (50, 30) inside the rectangle, and (75, 40) matches (150, 80),
    // where the white below must show through.
    EXPECT_EQ(half.pixel(25, 15), qRgb(255, 0, 0));
    EXPECT_EQ(half.pixel(75, 40), qRgb(255, 255, 255));
}

TEST(Metafile, DamagedValuesAreNotValid)
{
    const QByteArray good = WmfBuilder().Record(0x0213, {5, 5}).Build(0, 0, 10, 10, 96);
    QByteArray wrongSum = good;
    wrongSum[20] = char(wrongSum[20] ^ 1);
    // Removes the 6-byte end record and the last parameter of the record before it.
    QByteArray cutRecord = good.left(good.size() - 8);
    QByteArray wrongType = good;
    // Offset 22 is the first word after the placeable header, outside the checksum, so the sum
    // still matches and the type itself must be checked.
    wrongType[22] = 7;
    for (const QByteArray& value : {good.left(4), good.left(21), wrongSum, cutRecord, wrongType}) {
        try {
            Load(value);
            ADD_FAILURE() << "no error for " << value.size() << " bytes";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Metafile is not valid"));
        }
    }
    // The undamaged value loads, so the failures above come from the damage.
    EXPECT_EQ(Load(good).Width(), 10);
}
