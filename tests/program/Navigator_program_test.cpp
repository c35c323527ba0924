// picbase beside a database of four records, worked through its navigator bar as a person would:
// the first record's picture is shown, Next changes it, a value that is no picture is reported by
// the default error display and leaves "(ris)" in the control, and Delete asks first.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

enum Button { First = 0, Prior = 1, Next = 2, Last = 3, Delete = 5 };

class NavigatorProgramTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        if (!Require({kProgram, kMdbTool, kPicDemo}))
            return;
        shotPrefix = QStringLiteral("navigator");
        ASSERT_TRUE(CopyProgram());
        ASSERT_TRUE(MakePictures());
        const QString garbage = dir.filePath(QStringLiteral("garbage.bin"));
        {
            QFile f(garbage);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("BM but no bitmap follows these words");
        }
        ASSERT_TRUE(NewDatabase({QDir(pictures).filePath(QStringLiteral("1-landscape.bmp")),
                                 QDir(pictures).filePath(QStringLiteral("3-fractal.gif")), garbage,
                                 QDir(pictures).filePath(QStringLiteral("2-lights.jpg"))}));
        ASSERT_EQ(RecordCount(db), 4);
        ASSERT_TRUE(Launch(QDir::tempPath(), 600)) << "no window named Form1";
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
};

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
