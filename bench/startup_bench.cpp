// Starts build/bin/picbase N times (default 20) under an Xvfb display and reports the median time
// from start to the first painted main window, and the peak resident memory of the process.
// Usage: startup_bench [N]   (needs Xvfb; copies the program beside a db2.mdb in a temp folder)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("picbase"));
    if (!QFile::copy(QStringLiteral(PICBASE_BIN_DIR "/picbase"), exe)) {
        std::fprintf(stderr, "build/bin/picbase not found\n");
        return 1;
    }
    const QString db = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_basic.mdb");
    if (QFile::exists(db))
        QFile::copy(db, dir.filePath(QStringLiteral("db2.mdb")));

    QProcess xvfb;
    const QString display = QStringLiteral(":%1").arg(900 + getpid() % 90);
    xvfb.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
    if (!xvfb.waitForStarted(5000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    QThread::msleep(500);

    std::vector<double> ms;
    long peakKiB = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("PICBASE_QUIT_AFTER_FIRST_PAINT", "1", 1);
            const QByteArray path = exe.toLocal8Bit();
            execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        ms.push_back(t.nsecsElapsed() / 1e6);
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run %d failed (status %d)\n", i, status);
            return 1;
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    std::sort(ms.begin(), ms.end());
    std::printf("startup to first paint: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                ms[ms.size() / 2], ms.front(), ms.back(), runs);
    std::printf("peak resident memory: %.1f MiB\n", peakKiB / 1024.0);
    return 0;
}
