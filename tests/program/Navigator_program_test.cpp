// picbase beside a database of four records, worked through its navigator bar as a person would:
// the first record's picture is shown, Next changes it, a value that is no picture is reported by
// the default error display and leaves "(ris)" in the control, and Delete asks first.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

enum Button { First = 0, Prior = 1, Next = 2, Last = 3, Delete = 5 };

int RecordCount(const QString& db)
{
    QByteArray csv;
    if (!RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")}, &csv))
        return -1;
    int n = 0;
    for (const QByteArray& line : csv.split('\n'))
        n += !line.isEmpty();
    return n - 1;  // the header line
}

class NavigatorProgramTest : public ::testing::Test {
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
        exe = dir.filePath(QStringLiteral("picbase"));
        ASSERT_TRUE(QFile::copy(kProgram, exe));
        const QString pictures = dir.filePath(QStringLiteral("pictures"));
        ASSERT_TRUE(QDir().mkpath(pictures));
        ASSERT_TRUE(RunTool(kPicDemo, {pictures}));
        const QString garbage = dir.filePath(QStringLiteral("garbage.bin"));
        {
            QFile f(garbage);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("BM but no bitmap follows these words");
        }
        db = dir.filePath(QStringLiteral("db2.mdb"));
        ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("create"), db}));
        const QStringList values = {QDir(pictures).filePath(QStringLiteral("1-landscape.bmp")),
                                    QDir(pictures).filePath(QStringLiteral("3-fractal.gif")), garbage,
                                    QDir(pictures).filePath(QStringLiteral("2-lights.jpg"))};
        for (const QString& value : values)
            ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("insert"), db, QStringLiteral("table1"), QStringLiteral("ris")},
                                nullptr, value));
        ASSERT_EQ(RecordCount(db), 4);
        ASSERT_TRUE(x.Start(exe, {}, QDir::tempPath()));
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
    // A key for the modal box that has the keyboard; waits until that window is gone.
    void Key(const QString& name, const QString& key)
    {
        Xdo({QStringLiteral("key"), key});
        for (int i = 0; i < 30 && !x.WaitForWindow(name, 100).isEmpty(); ++i)
            QThread::msleep(100);
        EXPECT_TRUE(x.WaitForWindow(name, 100).isEmpty()) << name.toStdString() << " stayed open";
        QThread::msleep(300);
    }
    // The picture control's client area on screen.
    QImage Picture() { return x.Grab(kImage.translated(origin).adjusted(2, 2, -2, -2)); }
    void Shot(const char* name) { x.Screenshot(ArtifactDir() + QStringLiteral("/navigator-%1.png").arg(QLatin1String(name))); }

    XvfbSession x;
    QTemporaryDir dir;
    QString exe, db, window;
    QPoint origin;
};

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace

TEST_F(NavigatorProgramTest, NextShowsTheNextPictureAndDeleteAsksFirst)
{
    Shot("first");
    const QImage landscape = Picture();
    ASSERT_FALSE(landscape.isNull());
    EXPECT_GT(DistinctColours(landscape), 40) << "the first record's picture is shown";

    Press(Next);
    Shot("next");
    const QImage fractal = Picture();
    EXPECT_NE(fractal, landscape) << "Next shows another picture";
    EXPECT_GT(DistinctColours(fractal), 10);

    // The value that is no picture: the default error display, then "(ris)" in the control.
    Press(Next);
    const QString error = x.WaitForWindow(QStringLiteral("picbase"), 5000);
    Shot("undecodable");
    ASSERT_FALSE(error.isEmpty()) << "the error display did not come up";
    Key(QStringLiteral("picbase"), QStringLiteral("Return"));
    Shot("label");
    const QImage label = Picture();
    const QRgb paper = label.pixel(2, 2);
    EXPECT_EQ(label.pixel(label.width() - 3, label.height() - 3), paper);
    int ink = 0;
    for (int x0 = 0; x0 < label.width(); ++x0)
        ink += QColor(label.pixel(x0, label.height() / 2)).lightness() < 128;
    EXPECT_GT(ink, 3) << "a dark label runs through the middle";
    int plain = 0;
    for (int y = 0; y < label.height(); ++y)
        for (int x0 = 0; x0 < label.width(); ++x0)
            plain += label.pixel(x0, y) == paper;
    EXPECT_GT(plain, label.width() * label.height() * 9 / 10) << "text on a plain area, no picture";

    Press(Next);
    Shot("last");
    EXPECT_GT(DistinctColours(Picture()), 40) << "a good picture after the bad one";

    // Delete, refused with Escape, then accepted with Return.
    Press(Delete);
    QString confirm = x.WaitForWindow(QStringLiteral("Confirm"), 5000);
    Shot("confirm");
    ASSERT_FALSE(confirm.isEmpty()) << "no question before deleting";
    Key(QStringLiteral("Confirm"), QStringLiteral("Escape"));
    EXPECT_EQ(RecordCount(db), 4);
    Press(Delete);
    confirm = x.WaitForWindow(QStringLiteral("Confirm"), 5000);
    ASSERT_FALSE(confirm.isEmpty());
    Key(QStringLiteral("Confirm"), QStringLiteral("Return"));
    EXPECT_EQ(RecordCount(db), 3);
    // The last record gone, the bar stands on the undecodable one again.
    ASSERT_FALSE(x.WaitForWindow(QStringLiteral("picbase"), 5000).isEmpty());
    Key(QStringLiteral("picbase"), QStringLiteral("Return"));

    Press(First);
    Shot("back-to-first");
    EXPECT_EQ(Picture(), landscape) << "First shows the first picture again";
}
