// picbase beside an Access 97 (Jet 3) db2.mdb, worked as a person would: the first record's
// picture is shown, Next shows the next one, and a double-click on the picture stores the file
// chosen in the open-picture dialog; every value is read back with mdbtools. The file is a new
// Jet 3 database made by the engine with its pictures as rows.
#include "tests/program/Harness_support.h"

#include "jet/CreateJet3.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kNextButton = 2;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

class Jet3ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& file : {kProgram, kPicDemo, kMdbTool})
            if (!QFile::exists(file))
                GTEST_SKIP() << file.toStdString() << " is not built";
        if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
            GTEST_SKIP() << "mdbtools are not installed";
        if (!x.Ok())
            GTEST_SKIP() << x.Why().toStdString();
        exe = dir.filePath(QStringLiteral("picbase"));
        ASSERT_TRUE(QFile::copy(kProgram, exe));
        pictures = dir.filePath(QStringLiteral("pictures"));
        ASSERT_TRUE(QDir().mkpath(pictures));
        ASSERT_TRUE(RunTool(kPicDemo, {pictures}));
        db = dir.filePath(QStringLiteral("db2.mdb"));
        for (const char* name : {"1-landscape.bmp", "3-fractal.gif"}) {
            const QByteArray bytes = ReadAll(QDir(pictures).filePath(QLatin1String(name)));
            ASSERT_FALSE(bytes.isEmpty()) << name;
            values.emplace_back(bytes.begin(), bytes.end());
        }
        jet::createJet3Database(db.toStdString(), values);
        // Started in the pictures' folder: the open-picture dialog shows it, so a file name alone
        // is typed there (a long path typed under a slow, sanitized build loses keys to the
        // dialog's path completion).
        ASSERT_TRUE(x.Start(exe, {}, pictures));
        window = x.WaitForWindow(QStringLiteral("Form1"));
        ASSERT_FALSE(window.isEmpty()) << "no window named Form1";
        origin = x.Geometry(window).topLeft();
        QThread::msleep(600);
    }
    void TearDown() override { x.Stop(); }

    void Xdo(const QStringList& args)
    {
        bool ok = false;
        x.Run(QStringLiteral("xdotool"), args, &ok);
        EXPECT_TRUE(ok) << args.join(QLatin1Char(' ')).toStdString();
    }
    void Press(int button)
    {
        const QPoint at = origin + NavButtonCentre(button);
        Xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        Xdo({QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(500);
    }
    void Click(const QPoint& inWindow, int times = 1)
    {
        const QPoint at = origin + inWindow;
        Xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
             QStringLiteral("120"), QStringLiteral("1")});
    }
    QImage Picture() { return x.Grab(kImage.translated(origin).adjusted(2, 2, -2, -2)); }
    // The picture once `ready` holds for it (drawing may lag on a busy machine), else the last one.
    QImage PictureWhen(const std::function<bool(const QImage&)>& ready)
    {
        QImage image;
        for (int i = 0; i < 25; ++i) {
            image = Picture();
            if (!image.isNull() && ready(image))
                break;
            QThread::msleep(200);
        }
        return image;
    }
    void Shot(const char* name) { x.Screenshot(ArtifactDir() + QStringLiteral("/jet3-%1.png").arg(QLatin1String(name))); }

    XvfbSession x;
    QTemporaryDir dir;
    QString exe, db, pictures, window;
    QPoint origin;
    std::vector<std::vector<uint8_t>> values;
};

}  // namespace

TEST_F(Jet3ProgramTest, ShowsTheFirstPictureAndNextShowsTheSecond)
{
    EXPECT_EQ(ReadAll(db).at(0x14), 0) << "an Access 97 file";
    // No warning box: the file opens as a Jet 4 one does.
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("picbase"), 300).isEmpty());
    const QImage landscape = PictureWhen([](const QImage& i) { return DistinctColours(i) > 40; });
    Shot("first");
    ASSERT_FALSE(landscape.isNull());
    EXPECT_GT(DistinctColours(landscape), 40) << "the landscape's gradients, scaled down";

    Press(kNextButton);
    const QImage fractal = PictureWhen([&](const QImage& i) { return i != landscape && DistinctColours(i) > 10; });
    Shot("next");
    EXPECT_NE(fractal, landscape) << "Next shows another picture";
    EXPECT_GT(DistinctColours(fractal), 10);

    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(stored[i] == QByteArray(reinterpret_cast<const char*>(values[i].data()), int(values[i].size()))) << i;
}

TEST_F(Jet3ProgramTest, DoubleClickStoresTheChosenFile)
{
    const QImage before = PictureWhen([](const QImage& i) { return DistinctColours(i) > 40; });
    const QString chosen = QDir(pictures).filePath(QStringLiteral("2-lights.jpg"));
    Click(kImage.center(), 2);
    const QString dialog = x.WaitForWindow(QStringLiteral("Open"));
    ASSERT_FALSE(dialog.isEmpty()) << "the open-picture dialog did not come up";
    // The dialog is on screen before it takes keys (slowly so in a sanitized build): give it
    // the keyboard and a moment first.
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
    EXPECT_NE(PictureWhen([&](const QImage& i) { return i != before; }), before);
    Shot("stored");
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("picbase"), 300).isEmpty()) << "an error box came up";

    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), values.size());
    EXPECT_TRUE(stored[0] == ReadAll(chosen)) << "the first record holds the chosen file byte for byte";
    EXPECT_TRUE(stored[1] == QByteArray(reinterpret_cast<const char*>(values[1].data()), int(values[1].size())));
    EXPECT_EQ(ReadAll(db).at(0x14), 0) << "still an Access 97 file";
    QByteArray check;
    EXPECT_TRUE(RunTool(kMdbTool, {QStringLiteral("check"), db}, &check)) << check.toStdString();
}
