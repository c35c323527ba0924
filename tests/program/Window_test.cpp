#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {
class Program : public ProgramFixture {};
}  // namespace

TEST_F(Program, MainWindowComesUpWithCaptionPlaceAndSize)
{
    if (!Require({kProgram}, false))
        return;
    // Started from a folder of its own, with a database beside it when the shared test files exist.
    ASSERT_TRUE(CopyProgram());
    const QString basic = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_basic.mdb");
    if (QFile::exists(basic)) {
        ASSERT_TRUE(CopyDatabase(basic));
    }
    const bool started = Launch(QDir::tempPath());
    x.Screenshot(ArtifactDir() + QStringLiteral("/main-window.png"));
    ASSERT_TRUE(started) << "no window named Form1";
    const QString id = window;
    // Left, Top, Width and Height are the outer rectangle, frame included. Bare Xvfb draws no
    // frame, so there it is the window's own.
    // A manager frames the window a little after it is shown, and the window then fits itself.
    const QRect expected(337, 312, 448, 197);
    QRect outer = x.FrameGeometry(id);
    for (int i = 0; i < 50 && outer != expected; ++i) {
        QThread::msleep(100);
        outer = x.FrameGeometry(id);
    }
    EXPECT_EQ(outer, expected);
    x.Stop();
}

TEST_F(Program, WithoutDatabaseWarnsBeforeTheWindowThenReportsTheQuery)
{
    if (!Require({kProgram}, false))
        return;
    ASSERT_TRUE(CopyProgram());
    ASSERT_TRUE(x.Start(exe));
    // The warning comes first, while the main window is not shown yet.
    const QString warning = x.WaitForWindow(QStringLiteral("Warning"));
    ASSERT_FALSE(warning.isEmpty()) << "no warning window";
    x.Screenshot(ArtifactDir() + QStringLiteral("/no-database-warning.png"));
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("Form1"), 500).isEmpty());
    EXPECT_TRUE(x.Key(warning, QStringLiteral("Return")));
    // Then the window, and the failed opening of the query through the default error display,
    // whose caption is the program's title.
    const QString form = x.WaitForWindow(QStringLiteral("Form1"));
    EXPECT_FALSE(form.isEmpty());
    const QString error = x.WaitForWindow(QStringLiteral("picbase"));
    ASSERT_FALSE(error.isEmpty());
    x.Screenshot(ArtifactDir() + QStringLiteral("/no-database-error.png"));
    // Closing the box gives the activation back to the window: that is no new activation, so the
    // query is not tried again and no second box comes.
    EXPECT_TRUE(x.Key(error, QStringLiteral("Return")));
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("picbase"), 2500).isEmpty()) << "the error box came back";
    if (x.WindowManager()) {
        // And the window closes through the manager like any other.
        EXPECT_TRUE(x.Key(form, QStringLiteral("alt+F4")));
        EXPECT_TRUE(x.Process().waitForFinished(10000)) << "the window did not close";
        EXPECT_EQ(x.Process().exitCode(), 0);
    }
    x.Stop();
}
