// picbase on the shared 3,000-record database, clicked faster than it refreshes: a double-click on
// Refresh, and Delete clicked while a refresh runs. Each click waits its turn: the program stays
// up (also under the sanitizers), the question comes once, one record goes, the file stays sound.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kMany = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_many.mdb");

class ReentryProgram : public ProgramFixture {};

}  // namespace

TEST_F(ReentryProgram, DoubleRefreshAndDeleteDuringARefreshWaitTheirTurn)
{
    if (!QFile::exists(kMany))
        GTEST_SKIP() << "shared test data not found: " << kMany.toStdString();
    if (!Require({kProgram, kMdbTool}))
        return;
    ASSERT_TRUE(CopyProgram());
    ASSERT_TRUE(CopyDatabase(kMany));
    ASSERT_TRUE(Launch(QDir::tempPath(), 800, 30000));
    const int next = 2, del = 5, refresh = 9;

    MoveTo(NavButtonCentre(next), false);
    Xdo({QStringLiteral("click"), QStringLiteral("1")}, false);
    MoveTo(NavButtonCentre(refresh), false);
    Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("30"),
         QStringLiteral("1")},
        false);
    // Refresh, and Delete right behind it.
    Xdo({QStringLiteral("click"), QStringLiteral("1")}, false);
    MoveTo(NavButtonCentre(del), false);
    Xdo({QStringLiteral("click"), QStringLiteral("1")}, false);
    const QString confirm = x.WaitForWindow(QStringLiteral("Confirm"), 20000);
    ASSERT_FALSE(confirm.isEmpty()) << "no question";
    EXPECT_TRUE(x.Key(confirm, QStringLiteral("Return")));
    for (int i = 0; i < 50 && !x.WaitForWindow(QStringLiteral("Confirm"), 100).isEmpty(); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("picbase"), 1500).isEmpty()) << "an error was reported";
    EXPECT_EQ(x.Process().state(), QProcess::Running) << "the program ended";
    x.Stop();
    EXPECT_EQ(RecordCount(db), 2999);
    QByteArray findings;
    EXPECT_TRUE(RunTool(kMdbTool, {QStringLiteral("check"), db}, &findings)) << findings.toStdString();
}
