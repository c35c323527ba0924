// TPicture's ownership and change reports, and the registry of picture file formats.
#include "graphics_support.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PictureFormats.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_graphics;

TEST(Picture, KeepsACopyAndReportsEveryChange)
{
    TPicture picture;
    QObject* sender = nullptr;
    int changes = 0;
    picture.OnChange = [&](QObject* s) { sender = s, ++changes; };
    {
        TBitmap bitmap(SamplePicture(3, 2));
        picture.Assign(&bitmap);
        bitmap.SetImage(SamplePicture(9, 9));
    }
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(sender, &picture);

    TPicture copy;
    copy.Assign(&picture);
    EXPECT_NE(copy.Graphic(), picture.Graphic());
    EXPECT_EQ(copy.Width(), 3);

    picture.Assign(static_cast<const TGraphic*>(nullptr));
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
    picture.Assign(static_cast<const TGraphic*>(nullptr));
    EXPECT_EQ(changes, 3);
}

TEST(Picture, LoadFromFileByExtensionLeavesThePictureOnFailure)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("a.bmp"));
    const QString bad = dir.filePath(QStringLiteral("b.bmp"));
    WriteFile(good, graphics::WriteWindowsBitmap(SamplePicture(4, 5)));
    WriteFile(bad, QByteArray("BMxxxxxxxxxxxxxxxx"));
    TPicture picture;
    picture.LoadFromFile(good);
    EXPECT_EQ(picture.Height(), 5);
    EXPECT_THROW(picture.LoadFromFile(bad), EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), EFOpenError);
    EXPECT_EQ(picture.Height(), 5);
}

TEST(PictureFormats, FilterEntriesInTheDialogsOrder)
{
    const std::vector<TFilterEntry> expected = {
        {"All (*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)", "*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf"},
        {"GIF Image (*.gif)", "*.gif"},
        {"JPEG Image File (*.jpg)", "*.jpg"},
        {"JPEG Image File (*.jpeg)", "*.jpeg"},
        {"Bitmaps (*.bmp)", "*.bmp"},
        {"Icons (*.ico)", "*.ico"},
        {"Enhanced Metafiles (*.emf)", "*.emf"},
        {"Metafiles (*.wmf)", "*.wmf"},
    };
    EXPECT_EQ(TPictureFormats::FilterEntries(), expected);
    EXPECT_TRUE(TPictureFormats::Filter().startsWith(
        QStringLiteral("All (*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|GIF "
                       "Image (*.gif)|*.gif|")));
    EXPECT_STREQ(TPictureFormats::CreateForFile(QStringLiteral("x.JPG"))->ClassName(), "TJPEGImage");
}
