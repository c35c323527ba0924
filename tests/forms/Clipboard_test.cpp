/*
 * Moves bitmaps, pictures and text through the application's clipboard and compares what comes
 * back, partly by looking at Qt's clipboard directly. The system clipboard is shared by the tests,
 * so the fixture empties it before each one. Opening can be made to fail through TClipboard's open
 * hook, which is how the tests for a held clipboard and for nested opens work without a second
 * program.
 */
#include "platform/core/Stream.h"
#include "platform/forms/Clipboard.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JPEGImage.h"
#include "platform/graphics/Picture.h"
#include "tests/support/TestApp.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

// Neighbouring pixels differ, so a shifted or mirrored copy would not compare equal: pixel (2, 1)
// is qRgb(14, 11, 3). The format has no alpha channel, which the opaque round trip relies on.
QImage Pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x + y) % 256));
    return image;
}

// Another program holding the clipboard, while it lives.
class ClipboardHeldElsewhere {
public:
    // A hook that returns false makes the outermost open fail. The hook it replaces is kept so
    // that the destructor can put it back, even when a test leaves the block early.
    ClipboardHeldElsewhere() { previous_ = TClipboard::SetOpenHook([] { return false; }); }
    ~ClipboardHeldElsewhere() { TClipboard::SetOpenHook(previous_); }

private:
    TClipboard::OpenHook previous_;
};

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before Qt's clipboard can be used.
        TestApp();
        QGuiApplication::clipboard()->clear();
    }
};

}  // namespace

TEST_F(ClipboardTest, BitmapGoesOutAndComesBackPixelForPixel)
{
    const TBitmap source(Pattern(23, 9));
    Clipboard()->Assign(source);
    EXPECT_TRUE(Clipboard()->HasFormat(CF_BITMAP));
    EXPECT_FALSE(Clipboard()->IsOpen());

    TBitmap pasted;
    Clipboard()->AssignTo(pasted);
    ASSERT_EQ(pasted.Width(), 23);
    ASSERT_EQ(pasted.Height(), 9);
    // QImage equality also compares the pixel format, so the pasted image is brought to the
    // source's format first.
    EXPECT_EQ(pasted.Image().convertToFormat(QImage::Format_RGB32), source.Image());
    // An opaque picture comes in without an alpha channel, as a plain bitmap.
    EXPECT_FALSE(pasted.Image().hasAlphaChannel());
}

TEST_F(ClipboardTest, TransparencyOfAPastedPictureIsKept)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    image.setPixel(1, 1, qRgba(0, 0, 0, 0));
    // Placed on Qt's clipboard directly, without TClipboard, as a picture from another program
    // would be. The clipboard takes ownership of the data.
    auto* data = new QMimeData;
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);

    TBitmap pasted;
    Clipboard()->AssignTo(pasted);
    ASSERT_TRUE(pasted.Image().hasAlphaChannel());
    // Only alpha is compared here, since a fully transparent pixel has no visible colour. The
    // opaque pixel must match in full.
    EXPECT_EQ(qAlpha(pasted.Image().pixel(1, 1)), 0);
    EXPECT_EQ(pasted.Image().pixel(0, 0), qRgba(10, 20, 30, 255));
}

TEST_F(ClipboardTest, JpegOffersItsOwnBytesBesideThePixels)
{
    // The encoded bytes are kept for the comparison below. JPEG is lossy, so matching pixels would
    // say little, while matching bytes show that the loaded stream was passed on as it was.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Pattern(16, 16).save(&buffer, "JPG"));
    TMemoryStream stream(jpeg);
    TJPEGImage image;
    image.LoadFromStream(stream);

    TPicture picture;
    picture.Assign(&image);
    Clipboard()->Assign(picture);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QStringLiteral("image/jpeg")), jpeg);
    EXPECT_TRUE(Clipboard()->HasFormat(CF_BITMAP));
}

TEST_F(ClipboardTest, TextIsNotABitmap)
{
    Clipboard()->SetAsText(QStringLiteral("just words"));
    EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
    EXPECT_FALSE(Clipboard()->HasFormat(CF_BITMAP));
    EXPECT_EQ(Clipboard()->AsText(), QStringLiteral("just words"));
    // Starts at 2x2 rather than empty, so that a paste which cleared its target before throwing
    // would be noticed.
    TBitmap bitmap(Pattern(2, 2));
    EXPECT_THROW(Clipboard()->AssignTo(bitmap), EClipboardException);
    EXPECT_EQ(bitmap.Width(), 2);  // unchanged
}

TEST_F(ClipboardTest, HeldClipboardRaisesAndChangesNothing)
{
    Clipboard()->SetAsText(QStringLiteral("before"));
    {
        // The hold lasts for this block only; the checks after it read the clipboard once it can
        // be opened again.
        ClipboardHeldElsewhere held;
        const TBitmap bitmap(Pattern(3, 3));
        try {
            Clipboard()->Assign(bitmap);
            FAIL() << "Assign succeeded while the clipboard was held";
        } catch (const EClipboardException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot open clipboard"));
        }
        TBitmap target;
        EXPECT_THROW(Clipboard()->AssignTo(target), EClipboardException);
        EXPECT_THROW(Clipboard()->Clear(), EClipboardException);
        // A failed open must not count as an open, or the clipboard would seem open from here on
        // with no Close to match.
        EXPECT_FALSE(Clipboard()->IsOpen());
    }
    EXPECT_EQ(Clipboard()->AsText(), QStringLiteral("before"));
    EXPECT_FALSE(Clipboard()->HasFormat(CF_BITMAP));
}

TEST_F(ClipboardTest, OpenNestsAndOnlyTheOutermostOpenChecks)
{
    // Opened before the hook is installed, so this is the open that consults it. The explicit
    // depth then runs 1, 2, 1, 0, and the inner open succeeds although the hook would refuse.
    Clipboard()->Open();
    {
        ClipboardHeldElsewhere held;  // the clipboard is already ours
        Clipboard()->Open();
        Clipboard()->SetAsText(QStringLiteral("inside"));
        Clipboard()->Close();
    }
    // The inner Close has only undone the inner Open.
    EXPECT_TRUE(Clipboard()->IsOpen());
    Clipboard()->Close();
    EXPECT_FALSE(Clipboard()->IsOpen());
    EXPECT_EQ(Clipboard()->AsText(), QStringLiteral("inside"));
}

TEST_F(ClipboardTest, EmptyPictureEmptiesTheClipboard)
{
    Clipboard()->SetAsText(QStringLiteral("x"));
    TPicture empty;
    // A picture without a graphic still replaces the contents, here with nothing, rather than
    // leaving the old text in place.
    Clipboard()->Assign(empty);
    EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));
    EXPECT_FALSE(Clipboard()->HasFormat(CF_BITMAP));
}
