// picbase on the shared 3,000-record database, clicked faster than it refreshes: a double-click on
// Refresh, and Delete clicked while a refresh runs. Each click waits its turn: the program stays
// up (also under the sanitizers), the question comes once, one record goes, the file stays sound.
#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kMany = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_many.mdb");

int Rows(const QString& db)
{
    QByteArray csv;
    if (!RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")}, &csv))
        return -1;
    return static_cast<int>(csv.count('\n')) - 1;
}

}  // namespace

TEST(ReentryProgram, DoubleRefreshAndDeleteDuringARefreshWaitTheirTurn)
{
    for (const QString& file : {kProgram, kMdbTool})
        if (!QFile::exists(file))
            GTEST_SKIP() << file.toStdString() << " is not built";
    if (!QFile::exists(kMany))
        GTEST_SKIP() << "shared test data not found: " << kMany.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
        GTEST_SKIP() << "mdbtools are not installed";
    XvfbSession x;
    if (!x.Ok())
        GTEST_SKIP() << x.Why().toStdString();
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("picbase"));
    const QString db = dir.filePath(QStringLiteral("db2.mdb"));
    ASSERT_TRUE(QFile::copy(kProgram, exe));
    ASSERT_TRUE(QFile::copy(kMany, db));
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(x.Start(exe, {}, QDir::tempPath()));
    const QString window = x.WaitForWindow(QStringLiteral("Form1"), 30000);
    ASSERT_FALSE(window.isEmpty());
    QThread::msleep(800);
    const QPoint origin = x.Geometry(window).topLeft();
    auto xdo = [&](const QStringList& args) { x.Run(QStringLiteral("xdotool"), args); };
    auto moveTo = [&](int button) {
        const QPoint at = origin + NavButtonCentre(button);
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    };
    const int next = 2, del = 5, refresh = 9;

    moveTo(next);
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    moveTo(refresh);
    xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("30"),
         QStringLiteral("1")});
    // Refresh, and Delete right behind it.
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    moveTo(del);
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    const QString confirm = x.WaitForWindow(QStringLiteral("Confirm"), 20000);
    ASSERT_FALSE(confirm.isEmpty()) << "no question";
    EXPECT_TRUE(x.Key(confirm, QStringLiteral("Return")));
    for (int i = 0; i < 50 && !x.WaitForWindow(QStringLiteral("Confirm"), 100).isEmpty(); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(x.WaitForWindow(QStringLiteral("picbase"), 1500).isEmpty()) << "an error was reported";
    EXPECT_EQ(x.Process().state(), QProcess::Running) << "the program ended";
    x.Stop();
    EXPECT_EQ(Rows(db), 2999);
    QByteArray findings;
    EXPECT_TRUE(RunTool(kMdbTool, {QStringLiteral("check"), db}, &findings)) << findings.toStdString();
}
