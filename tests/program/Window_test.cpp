#include "tests/program/Harness_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kProgram = QStringLiteral(PICBASE_BIN_DIR "/picbase");
}

TEST(Program, MainWindowComesUpWithCaptionPlaceAndSize)
{
    if (!QFile::exists(kProgram))
        GTEST_SKIP() << "build/bin/picbase is not built";
    XvfbSession x;
    if (!x.Ok())
        GTEST_SKIP() << x.Why().toStdString();
    // Started from a folder of its own, with a database beside it when the shared test files exist.
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("picbase"));
    ASSERT_TRUE(QFile::copy(kProgram, exe));
    const QString db = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_basic.mdb");
    if (QFile::exists(db))
        ASSERT_TRUE(QFile::copy(db, dir.filePath(QStringLiteral("db2.mdb"))));
    QFile::setPermissions(dir.filePath(QStringLiteral("db2.mdb")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(x.Start(exe, {}, QDir::tempPath()));
    const QString id = x.WaitForWindow(QStringLiteral("Form1"));
    x.Screenshot(ArtifactDir() + QStringLiteral("/main-window.png"));
    ASSERT_FALSE(id.isEmpty()) << "no window named Form1";
    // Xvfb runs no window manager, so there is no frame: the outer size is the window's own.
    EXPECT_EQ(x.Geometry(id), QRect(337, 312, 448, 197));
    x.Stop();
}
