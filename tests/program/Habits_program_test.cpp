// picbase worked under its own X display the way its users work such a window: files that are no
// pictures (a named pipe, an empty file) chosen in the open-picture dialog, Alt+F4 with a pasted
// picture not yet posted, the database file replaced under the running program, the keys of the
// form, Save picture as, the picture's context menu and its full-size view, a picture file dropped
// from another program, and the window at a scale factor of 2. Stored values are read back with
// mdb-export.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Button { Next = 2, Refresh = 9 };
const QString kDragSource = QStringLiteral(PICBASE_BIN_DIR "/picbase-dragsource");

class HabitsProgramTest : public ProgramFixture {
protected:
    // The program beside a database of the demo's landscape and fractal, started in the pictures'
    // folder (the dialogs show it, so a file name alone is typed there).
    bool StartWithTwoPictures(std::initializer_list<QString> programs = {kProgram, kMdbTool, kPicDemo})
    {
        if (!Require(programs))
            return false;
        shotPrefix = QStringLiteral("habits");
        EXPECT_TRUE(CopyProgram());
        EXPECT_TRUE(MakePictures());
        landscape = QDir(pictures).filePath(QStringLiteral("1-landscape.bmp"));
        fractal = QDir(pictures).filePath(QStringLiteral("3-fractal.gif"));
        EXPECT_TRUE(NewDatabase({landscape, fractal}));
        const bool up = Launch(pictures, 600);
        EXPECT_TRUE(up) << "no window named Form1";
        return up && !HasFailure();
    }

    // The error box the program shows (caption: its title), closed with Return; false when none came.
    bool CloseErrorBox(int timeoutMs)
    {
        const QString box = x.WaitForWindow(QStringLiteral("picbase"), timeoutMs);
        if (box.isEmpty())
            return false;
        Shot("error");
        x.Key(box, QStringLiteral("Return"));
        for (int i = 0; i < 30 && !x.WaitForWindow(QStringLiteral("picbase"), 100).isEmpty(); ++i)
            QThread::msleep(100);
        QThread::msleep(300);
        return true;
    }

    QString landscape, fractal;
};

}  // namespace

TEST_F(HabitsProgramTest, PipeAndEmptyFileAreRefusedAtOnceAndTheRecordKeepsItsPicture)
{
    if (!StartWithTwoPictures())
        return;
    const QImage before = Picture();
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(pictures).filePath(QStringLiteral("pipe.bmp"))).constData(), 0600), 0);
    QFile empty(QDir(pictures).filePath(QStringLiteral("empty.bmp")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    for (const char* name : {"pipe.bmp", "empty.bmp"}) {
        SCOPED_TRACE(name);
        Click(kImage.center(), 2);
        ASSERT_TRUE(ChooseInOpenDialog(QLatin1String(name), "dialog")) << "the open-picture dialog did not come up";
        // Refused at once: nothing waits for a writer to come to the pipe.
        EXPECT_TRUE(CloseErrorBox(1000)) << "no error within a second";
        EXPECT_EQ(Picture(), before);
    }
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], ReadAll(landscape));
    // Still answering: the next record is shown.
    Press(Next);
    EXPECT_NE(Picture(), before);
}

TEST_F(HabitsProgramTest, ReplacedDatabaseIsNoticedNeverWrittenAndRefreshOpensIt)
{
    if (!StartWithTwoPictures())
        return;
    // rm db2.mdb; cp other.mdb db2.mdb, with the old file kept under a second name to look at.
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(old).constData()), 0);
    ASSERT_TRUE(QFile::remove(db));
    ASSERT_TRUE(NewDatabase({fractal}));
    const QByteArray oldBytes = ReadAll(old), newBytes = ReadAll(db);

    Click(kImage.center(), 2);
    EXPECT_TRUE(CloseErrorBox(5000)) << "the replaced file was not noticed";
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("Open"), 300).isEmpty()) << "no dialog over a file that is gone";
    EXPECT_EQ(ReadAll(old), oldBytes);
    EXPECT_EQ(ReadAll(db), newBytes);

    // Refresh opens the file now at the path: its one picture, the fractal, is shown and a store
    // goes into it.
    Press(Refresh);
    Click(kImage.center(), 2);
    ASSERT_TRUE(ChooseInOpenDialog(QFileInfo(landscape).fileName()));
    EXPECT_FALSE(CloseErrorBox(500));
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], ReadAll(landscape));
    EXPECT_EQ(ReadAll(old), oldBytes);
}

TEST_F(HabitsProgramTest, AltF4AfterAPastePostsThePicture)
{
    if (!StartWithTwoPictures())
        return;
    if (!x.WindowManager())
        GTEST_SKIP() << "Alt+F4 is the window manager's; the openbox run closes the window with it";
    QImage clip(40, 30, QImage::Format_RGB32);
    clip.fill(qRgb(10, 160, 90));
    ASSERT_TRUE(OfferOnClipboard(clip)) << "xclip failed";
    Click(kImage.center());
    Xdo({QStringLiteral("key"), QStringLiteral("shift+Insert")});
    QThread::msleep(500);
    EXPECT_TRUE(x.Key(window, QStringLiteral("alt+F4")));
    ASSERT_TRUE(x.Process().waitForFinished(10000)) << "the window did not close";
    EXPECT_EQ(x.Process().exitCode(), 0);
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(stored[0].startsWith("BM"));
    EXPECT_EQ(QImage::fromData(stored[0], "BMP").convertToFormat(QImage::Format_RGB32), clip);
}

TEST_F(HabitsProgramTest, KeysSaveMenuFullSizeViewAndADroppedFile)
{
    if (!StartWithTwoPictures({kProgram, kMdbTool, kPicDemo, kDragSource}))
        return;
    const QImage first = Picture();
    // PgDn shows the next record, PgUp the previous one.
    EXPECT_TRUE(x.Key(window, QStringLiteral("Next")));
    QThread::msleep(500);
    const QImage second = Picture();
    EXPECT_NE(second, first);
    EXPECT_TRUE(x.Key(window, QStringLiteral("Prior")));
    QThread::msleep(500);
    EXPECT_EQ(Picture(), first);

    // Ctrl+S writes the shown record's stored bytes to the file chosen.
    EXPECT_TRUE(x.Key(window, QStringLiteral("ctrl+s")));
    const QString save = x.WaitForWindow(QStringLiteral("Save picture as"));
    ASSERT_FALSE(save.isEmpty()) << "no save dialog";
    QThread::msleep(800);
    Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), save});
    Xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("saved.bmp")});
    Xdo({QStringLiteral("key"), QStringLiteral("Return")});
    for (int i = 0; i < 50 && !x.WaitForWindow(QStringLiteral("Save picture as"), 100).isEmpty(); ++i)
        QThread::msleep(100);
    EXPECT_EQ(ReadAll(QDir(pictures).filePath(QStringLiteral("saved.bmp"))), ReadAll(landscape));

    // The context menu's last command opens the full-size view, named by the record; PgDn there
    // moves the record set, and the main window follows.
    MoveTo(kImage.center());
    Xdo({QStringLiteral("click"), QStringLiteral("3")});
    QThread::msleep(500);
    Shot("menu");
    Xdo({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
    const QString view = x.WaitForWindow(QStringLiteral("Record 1 of 2 - 640 x 400, 100%"), 5000);
    Shot("view");
    ASSERT_FALSE(view.isEmpty()) << "no full-size view of the first record";
    EXPECT_TRUE(x.Key(view, QStringLiteral("Next")));
    EXPECT_FALSE(x.WaitForWindow(QStringLiteral("Record 2 of 2 - 160 x 120, 100%"), 5000).isEmpty());
    EXPECT_TRUE(x.Key(view, QStringLiteral("Escape")));
    QThread::msleep(500);
    EXPECT_EQ(Picture(), second);

    // A file dragged from another program and dropped onto the picture is stored as it is.
    QProcess drag;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    drag.setProcessEnvironment(env);
    drag.start(kDragSource, {landscape});
    ASSERT_FALSE(x.WaitForWindow(QStringLiteral("dragsource")).isEmpty());
    QThread::msleep(300);
    Xdo({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("40")});
    Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    const QPoint target = origin + kImage.center();
    for (int step = 1; step <= 10; ++step) {
        Xdo({QStringLiteral("mousemove"), QString::number(40 + (target.x() - 40) * step / 10),
             QString::number(40 + (target.y() - 40) * step / 10)});
        QThread::msleep(50);
    }
    Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(drag.waitForFinished(10000));
    EXPECT_EQ(drag.readAllStandardOutput().trimmed(), QByteArray("copied"));
    Shot("dropped");
    std::vector<QByteArray> stored = StoredValues(db);
    for (int i = 0; i < 25 && stored.size() == 2 && stored[1] != ReadAll(landscape); ++i) {
        QThread::msleep(200);
        stored = StoredValues(db);
    }
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], ReadAll(landscape));
    EXPECT_EQ(stored[0], ReadAll(landscape));
    EXPECT_FALSE(CloseErrorBox(300));
}

TEST_F(HabitsProgramTest, WindowStaysOnTheScreenAtScaleFactorTwo)
{
    if (!Require({kProgram, kMdbTool}, false))
        return;
    shotPrefix = QStringLiteral("habits");
    ASSERT_TRUE(CopyProgram());
    ASSERT_TRUE(NewDatabase({}));
    qputenv("QT_SCALE_FACTOR", "2");
    const bool up = Launch(QDir::tempPath(), 600);
    qunsetenv("QT_SCALE_FACTOR");
    Shot("scale-2");
    ASSERT_TRUE(up) << "no window named Form1";
    const QRect screen(0, 0, 1280, 1024);
    QRect outer = x.FrameGeometry(window);
    for (int i = 0; i < 30 && !screen.contains(outer); ++i) {
        QThread::msleep(100);
        outer = x.FrameGeometry(window);
    }
    EXPECT_TRUE(screen.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    // The form's size, in the scaled units.
    EXPECT_NEAR(outer.width(), 896, 2);
    EXPECT_NEAR(outer.height(), 394, 2);
}
