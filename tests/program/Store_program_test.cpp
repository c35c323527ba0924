// picbase worked as a person works it, under its own X display: a double-click on the picture, a
// file name typed into the open-picture dialog, the picture shown and stored; then a bitmap that
// another program (xclip) put on the clipboard pasted with Shift+Insert and posted with the
// navigator. Every stored value is read back with mdb-export.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

constexpr int kPostButton = 7;

class StoreProgramTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        if (!Require({kProgram, kMdbTool, kPicDemo}))
            return;
        shotPrefix = QStringLiteral("store");
        // The program in a folder of its own, beside a database holding one small picture.
        ASSERT_TRUE(CopyProgram());
        ASSERT_TRUE(MakePictures());
        ASSERT_TRUE(NewDatabase({QDir(pictures).filePath(QStringLiteral("3-fractal.gif"))}));
        // Started in the pictures' folder: the open-picture dialog shows it, so a file name alone is
        // typed there (a long path typed on a slow machine loses keys to the path completion).
        ASSERT_TRUE(Launch(pictures)) << "no window named Form1";
    }
};

}  // namespace

TEST_F(StoreProgramTest, DoubleClickStoresTheChosenFileAndPasteStoresAClipboardBitmap)
{
    // The first record's small GIF is shown.
    QThread::msleep(500);
    const QImage before = Picture();
    ASSERT_FALSE(before.isNull());

    // Double-click the picture, type the file's name into the dialog and confirm.
    const QString chosen = QDir(pictures).filePath(QStringLiteral("1-landscape.bmp"));
    Click(kImage.center(), 2);
    ASSERT_TRUE(ChooseInOpenDialog(QFileInfo(chosen).fileName(), "dialog")) << "the open-picture dialog did not come up";
    Shot("shown");
    const QImage shown = Picture();
    EXPECT_NE(shown, before);
    EXPECT_GT(DistinctColours(shown, 2), 40);  // the landscape's gradients, scaled down
    std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], ReadAll(chosen));

    // Another program puts a bitmap on the clipboard; paste it into the picture and post.
    QImage clip(90, 60, QImage::Format_RGB32);
    for (int y = 0; y < clip.height(); ++y)
        for (int xx = 0; xx < clip.width(); ++xx)
            clip.setPixel(xx, y, qRgb(xx * 2, 255 - y * 3, (xx + y) % 256));
    ASSERT_TRUE(OfferOnClipboard(clip)) << "xclip failed";
    Click(kImage.center());
    Xdo({QStringLiteral("key"), QStringLiteral("shift+Insert")});
    QThread::msleep(500);
    Click(NavButtonCentre(kPostButton));
    QThread::msleep(800);
    Shot("pasted");

    stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored[0].startsWith("BM")) << "a pasted picture is stored as a Windows bitmap file";
    const QImage back = QImage::fromData(stored[0], "BMP").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back, clip);
    // The pasted picture fits the control, so it is shown at its natural size in the middle.
    const QImage pasted = Picture();
    const QPoint offset((pasted.width() - clip.width()) / 2, (pasted.height() - clip.height()) / 2);
    for (const QPoint p : {QPoint(10, 10), QPoint(45, 30), QPoint(80, 50)})
        EXPECT_EQ(QColor(pasted.pixel(offset + p)), QColor(clip.pixel(p))) << p.x() << "," << p.y();
}

TEST(DemoDatabase, HoldsOurPicturesTheUndecodableAndTheEmptyValueByteForByte)
{
    for (const QString& file : {kMdbTool, kPicDemo})
        if (!QFile::exists(file))
            GTEST_SKIP() << file.toStdString() << " is not built";
    if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
        GTEST_SKIP() << "mdbtools are not installed";
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("db2.mdb"));
    ASSERT_TRUE(QFile::copy(kMdbTool, dir.filePath(QStringLiteral("mdbtool"))));
    ASSERT_TRUE(QFile::copy(kPicDemo, dir.filePath(QStringLiteral("picdemo"))));
    const QString script = QStringLiteral(PICBASE_SOURCE_DIR "/scripts/make-demo-db.sh");
    ASSERT_TRUE(RunTool(QStringLiteral("bash"), {script, db}));
    const QString pictures = dir.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(RunTool(kPicDemo, {pictures}));
    const QStringList names = QDir(pictures).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 6);
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 6u);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(stored[size_t(i)], ReadAll(QDir(pictures).filePath(names[i]))) << names[i].toStdString();
    EXPECT_TRUE(stored[0].startsWith("BM"));
    EXPECT_TRUE(stored[1].startsWith("\xFF\xD8\xFF"));
    EXPECT_TRUE(stored[2].startsWith("GIF"));
    EXPECT_TRUE(stored[3].startsWith("\xD7\xCD\xC6\x9A"));
    EXPECT_TRUE(stored[5].isEmpty());
    // An existing database is never replaced.
    const QByteArray before = ReadAll(db);
    EXPECT_FALSE(RunTool(QStringLiteral("bash"), {script, db}));
    EXPECT_EQ(ReadAll(db), before);
}
