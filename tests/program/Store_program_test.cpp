// picbase worked as a person works it, under its own X display: a double-click on the picture, a
// file name typed into the open-picture dialog, the picture shown and stored; then a bitmap that
// another program (xclip) put on the clipboard pasted with Shift+Insert and posted with the
// navigator. Every stored value is read back with mdb-export.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

constexpr int kPostButton = 7;

std::vector<QByteArray> StoredValues(const QString& db)
{
    QByteArray csv;
    EXPECT_TRUE(RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")}, &csv));
    std::vector<QByteArray> values;
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            values.push_back(QByteArray::fromHex(lines[i].mid(lines[i].indexOf(',') + 1).replace('"', "")));
    return values;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

class StoreProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& file : {kProgram, kMdbTool, kPicDemo})
            if (!QFile::exists(file))
                GTEST_SKIP() << file.toStdString() << " is not built";
        if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
            GTEST_SKIP() << "mdbtools are not installed";
        if (!x.Ok())
            GTEST_SKIP() << x.Why().toStdString();
        // The program in a folder of its own, beside a database holding one small picture.
        exe = dir.filePath(QStringLiteral("picbase"));
        ASSERT_TRUE(QFile::copy(kProgram, exe));
        pictures = dir.filePath(QStringLiteral("pictures"));
        ASSERT_TRUE(QDir().mkpath(pictures));
        ASSERT_TRUE(RunTool(kPicDemo, {pictures}));
        db = dir.filePath(QStringLiteral("db2.mdb"));
        ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("create"), db}));
        ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("insert"), db, QStringLiteral("table1"), QStringLiteral("ris")},
                            nullptr, QDir(pictures).filePath(QStringLiteral("3-fractal.gif"))));
        // Started in the pictures' folder: the open-picture dialog shows it, so a file name alone is
        // typed there (a long path typed on a slow machine loses keys to the path completion).
        ASSERT_TRUE(x.Start(exe, {}, pictures));
        window = x.WaitForWindow(QStringLiteral("Form1"));
        ASSERT_FALSE(window.isEmpty()) << "no window named Form1";
        origin = x.Geometry(window).topLeft();
    }
    void TearDown() override { x.Stop(); }

    void Xdo(const QStringList& args)
    {
        bool ok = false;
        x.Run(QStringLiteral("xdotool"), args, &ok);
        EXPECT_TRUE(ok) << args.join(QLatin1Char(' ')).toStdString();
    }
    void MoveTo(const QPoint& inWindow)
    {
        const QPoint at = origin + inWindow;
        Xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }
    void Click(const QPoint& inWindow, int times = 1)
    {
        MoveTo(inWindow);
        Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
             QStringLiteral("120"), QStringLiteral("1")});
    }
    QImage PictureOnScreen() { return x.Grab(kImage.translated(origin).adjusted(2, 2, -2, -2)); }

    XvfbSession x;
    QTemporaryDir dir;
    QString exe, db, pictures, window;
    QPoint origin;
};

}  // namespace

TEST_F(StoreProgramTest, DoubleClickStoresTheChosenFileAndPasteStoresAClipboardBitmap)
{
    // The first record's small GIF is shown.
    QThread::msleep(500);
    const QImage before = PictureOnScreen();
    ASSERT_FALSE(before.isNull());

    // Double-click the picture, type the file's name into the dialog and confirm.
    const QString chosen = QDir(pictures).filePath(QStringLiteral("1-landscape.bmp"));
    Click(kImage.center(), 2);
    const QString dialog = x.WaitForWindow(QStringLiteral("Open"));
    x.Screenshot(ArtifactDir() + QStringLiteral("/store-dialog.png"));
    ASSERT_FALSE(dialog.isEmpty()) << "the open-picture dialog did not come up";
    // The dialog is on screen before it takes keys (slowly so in a sanitized build): give it the
    // keyboard and a moment first.
    QThread::msleep(1000);
    Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    QThread::msleep(300);
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QFileInfo(chosen).fileName()});
    QThread::msleep(300);
    Xdo({QStringLiteral("key"), QStringLiteral("Return")});
    QThread::msleep(600);
    if (!x.WaitForWindow(QStringLiteral("Open"), 300).isEmpty())
        Xdo({QStringLiteral("key"), QStringLiteral("Return")});  // the first Return closed the completion list
    for (int i = 0; i < 50 && !x.WaitForWindow(QStringLiteral("Open"), 100).isEmpty(); ++i)
        QThread::msleep(100);
    QThread::msleep(500);
    x.Screenshot(ArtifactDir() + QStringLiteral("/store-shown.png"));
    const QImage shown = PictureOnScreen();
    EXPECT_NE(shown, before);
    EXPECT_GT(DistinctColours(shown), 40);  // the landscape's gradients, scaled down
    std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], ReadAll(chosen));

    // Another program puts a bitmap on the clipboard; paste it into the picture and post.
    QImage clip(90, 60, QImage::Format_RGB32);
    for (int y = 0; y < clip.height(); ++y)
        for (int xx = 0; xx < clip.width(); ++xx)
            clip.setPixel(xx, y, qRgb(xx * 2, 255 - y * 3, (xx + y) % 256));
    const QString png = dir.filePath(QStringLiteral("clip.png"));
    ASSERT_TRUE(clip.save(png, "PNG"));
    bool ok = false;
    x.Run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                    QStringLiteral("image/png"), QStringLiteral("-i"), png}, &ok);
    ASSERT_TRUE(ok) << "xclip failed";
    Click(kImage.center());
    Xdo({QStringLiteral("key"), QStringLiteral("shift+Insert")});
    QThread::msleep(500);
    Click(NavButtonCentre(kPostButton));
    QThread::msleep(800);
    x.Screenshot(ArtifactDir() + QStringLiteral("/store-pasted.png"));

    stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored[0].startsWith("BM")) << "a pasted picture is stored as a Windows bitmap file";
    const QImage back = QImage::fromData(stored[0], "BMP").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back, clip);
    // The pasted picture fits the control, so it is shown at its natural size in the middle.
    const QImage pasted = PictureOnScreen();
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
