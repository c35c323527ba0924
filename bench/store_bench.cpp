// store_bench: storing a 20 MiB picture file by the window's double-click command.
//
// Measures, in one run of the real main window (offscreen) on a database of its own, the time from
// the dialog's confirmation to the posted and repainted record, against what the command cannot
// avoid: decoding the picture (DecodeStoredPicture) plus writing the same bytes durably
// (`dd ... conv=fsync`), both measured in the same run. Also the peak memory the command takes
// above the memory in use before it, as a multiple of the file's size.
//
// Every timed step starts from the same state: one untimed warm-up of the whole run first (code
// paged in, the picture file in the page cache, the database grown past its first store), and a
// heap that keeps what it frees (mallopt: no large block is mapped apart or handed back), so each
// step takes memory already mapped by the warm-up. Without that, whether a step's 20 MiB buffers
// were fresh memory depended on what the step before had freed and on glibc's moving mmap
// threshold: the first decode page-faulted 20 MiB of fresh memory (155 ms on this virtual
// machine, where a first touch also costs the host a fault) and a later one copied into memory
// still mapped (1.3 ms), so the baseline swung a hundredfold between runs. After the warm-up the
// heap's top is touched and freed (16 times the file), so a block that fits no hole is mapped
// memory too. Figures are medians;
// wall time and CPU time (this process and its children, dd included) are given apart, since on
// a shared machine the wall clock mostly measures the queue for a processor. The peak memory
// comes from one more run after the heap's free memory went back to the system (malloc_trim),
// as in a new window's first store.
//
//   store_bench [RUNS] [MIB]      (defaults: 5 runs, 20 MiB)
//
// The window looks for db2.mdb beside the program, so the driver copies itself into a temporary
// folder beside a new database (made with mdbtool) and runs the measurement there.
#include "DBCtrls/DBImage.h"
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/db/Field.h"
#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/ExtDlgs.h"
#include "platform/graphics/Picture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

// Makes the peak resident size start again from the current one.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds of this process and of its reaped children so far.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage c{};
    getrusage(RUSAGE_CHILDREN, &c);
    auto ms = [](const timeval& v) { return v.tv_sec * 1e3 + v.tv_usec / 1e3; };
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6 + ms(c.ru_utime) + ms(c.ru_stime);
}

// Keeps freed memory in the heap for the next step (20 MiB blocks included: the largest mmap
// threshold glibc takes is 32 MiB).
void WarmHeap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Touches `mib` MiB of heap and frees it: it stays at the heap's top, mapped, so a step whose
// block fits no hole left by the steps before still takes memory already mapped.
void PrefaultHeap(int mib)
{
    std::vector<void*> blocks;
    for (int i = 0; i < mib / 16; ++i) {
        void* p = malloc(16 << 20);
        if (!p)
            break;
        memset(p, 1, 16 << 20);
        blocks.push_back(p);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        free(*it);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A 24-bit Windows bitmap of about mib MiB with a gradient in it.
QByteArray MakeBitmapFile(int mib)
{
    const int width = 2560;
    const int rowBytes = width * 3;
    const int height = static_cast<int>((qint64(mib) << 20) / rowBytes);
    const quint32 imageBytes = quint32(rowBytes) * quint32(height);
    QByteArray bytes(54 + qsizetype(imageBytes), '\0');
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, quint32(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put32(26, 1 | (24u << 16));
    put32(34, imageBytes);
    char* pixels = bytes.data() + 54;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = pixels + qsizetype(y) * rowBytes + x * 3;
            p[0] = char(x * 255 / width);
            p[1] = char(y * 255 / height);
            p[2] = char((x ^ y) & 0xFF);
        }
    return bytes;
}

int Parent(int runs, int mib)
{
    QTemporaryDir dir;
    const QString here = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString mdbtool = QFileInfo(here).dir().filePath(QStringLiteral("mdbtool"));
    const QString exe = dir.filePath(QStringLiteral("store_bench"));
    const QString db = dir.filePath(QStringLiteral("db2.mdb"));
    const QString picture = dir.filePath(QStringLiteral("big.bmp"));
    if (!QFile::copy(here, exe) || QProcess::execute(mdbtool, {QStringLiteral("create"), db}) != 0) {
        std::fprintf(stderr, "store_bench: cannot set up %s (is mdbtool built?)\n", qPrintable(dir.path()));
        return 1;
    }
    QFile file(picture);
    if (!file.open(QIODevice::WriteOnly) || file.write(MakeBitmapFile(mib)) < 0)
        return 1;
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PICBASE_STORE_BENCH_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(exe, {QString::number(runs), picture});
    child.waitForFinished(-1);
    return child.exitCode();
}

int Child(char** argv)
{
    const int runs = std::max(1, atoi(argv[1]));
    WarmHeap();
    const QString picture = QString::fromLocal8Bit(argv[2]);
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    InitializeUnits();
    QStringList problems;
    SetMessageDlgHook([&](const MessageDlgRequest& r) {
        problems << r.text;
        return static_cast<int>(mrOk);
    });
    TApplication::SetErrorDisplayHook([&](const QString&, const QString& text) { problems << text; });
    auto* form = app.CreateForm<TForm1>();
    if (!form || !form->ADOQuery1) {
        std::fprintf(stderr, "store_bench: the window could not be made: %s\n", qPrintable(problems.join(QStringLiteral("; "))));
        return 1;
    }
    form->Show();
    QApplication::setActiveWindow(form);
    app.processEvents();

    QElapsedTimer clock;
    qint64 confirmed = 0;
    TOpenDialog::SetExecuteHook([&](QFileDialog& dialog) {
        dialog.selectFile(picture);
        confirmed = clock.nsecsElapsed();
        static_cast<QDialog&>(dialog).accept();
    });
    const double mib = QFileInfo(picture).size() / 1048576.0;
    const QString ddOut = QFileInfo(picture).dir().filePath(QStringLiteral("dd.out"));
    std::vector<double> ratios, commandMs, baseMs, cpuRatios;
    std::printf("run  command ms  decode ms  dd ms  ratio  cpu: command ms  decode+dd ms  ratio\n");
    for (int run = -1; run < runs; ++run) {  // run -1: the warm-up, not counted
        // The baseline: decoding the bytes and writing them durably.
        QFile in(picture);
        in.open(QIODevice::ReadOnly);
        QByteArray bytes = in.readAll();
        double cpu = CpuMs();
        clock.start();
        {
            TPicture decoded;
            TDBImage::DecodeStoredPicture(&bytes, decoded);
        }
        const double decodeMs = clock.nsecsElapsed() / 1e6;
        bytes = QByteArray();
        clock.start();
        QProcess::execute(QStringLiteral("dd"), {QStringLiteral("if=") + picture, QStringLiteral("of=") + ddOut,
                                                 QStringLiteral("bs=1M"), QStringLiteral("conv=fsync"),
                                                 QStringLiteral("status=none")});
        const double ddMs = clock.nsecsElapsed() / 1e6;
        const double baseCpu = CpuMs() - cpu;
        QFile::remove(ddOut);

        // The command: from the confirmation to the posted and repainted record.
        cpu = CpuMs();
        clock.start();
        form->DBImage1DblClick(form->DBImage1);
        form->DBImage1->repaint();
        const double ms = (clock.nsecsElapsed() - confirmed) / 1e6;
        const double commandCpu = CpuMs() - cpu;
        if (run < 0) {
            PrefaultHeap(int(16 * mib));
            continue;
        }
        ratios.push_back(ms / (decodeMs + ddMs));
        cpuRatios.push_back(commandCpu / baseCpu);
        commandMs.push_back(ms);
        baseMs.push_back(decodeMs + ddMs);
        std::printf("%3d  %10.1f  %9.1f  %5.1f  %5.2f  %15.1f  %12.1f  %5.2f\n", run + 1, ms, decodeMs, ddMs,
                    ratios.back(), commandCpu, baseCpu, cpuRatios.back());
    }
    // The peak: the heap's free memory back to the system first, so every page the command
    // touches counts.
    malloc_trim(0);
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    clock.start();
    form->DBImage1DblClick(form->DBImage1);
    form->DBImage1->repaint();
    const double coldMs = (clock.nsecsElapsed() - confirmed) / 1e6;
    const double peak = (StatusKiB("VmHWM") - before) / 1024.0 / mib;
    std::printf("file %.1f MiB; median command %.1f ms, baseline %.1f ms, ratio %.2f (aim <= 1.3), CPU ratio %.2f; "
                "with fresh memory: command %.1f ms, peak memory above baseline %.2f x file (aim <= 2)\n",
                mib, Median(commandMs), Median(baseMs), Median(ratios), Median(cpuRatios), coldMs, peak);
    // Where the time goes: the command's steps one by one on the same file.
    {
        QElapsedTimer step;
        clock.start();
        form->OpenPictureDialog1->Execute();
        const double dialogMs = (clock.nsecsElapsed() - confirmed) / 1e6;
        step.start();
        form->ADOQuery1->Edit();
        const double editMs = step.nsecsElapsed() / 1e6;
        step.start();
        form->ADOQuery1ris->LoadFromFile(picture);
        const double loadMs = step.nsecsElapsed() / 1e6;
        step.start();
        form->ADOQuery1->Post();
        const double postMs = step.nsecsElapsed() / 1e6;
        step.start();
        form->DBImage1->repaint();
        const double paintMs = step.nsecsElapsed() / 1e6;
        std::printf("steps: dialog closing %.1f ms, edit %.1f ms, load field (with the shown decode) %.1f ms, post (with the reshown "
                    "decode) %.1f ms, repaint %.1f ms\n", dialogMs, editMs, loadMs, postMs, paintMs);
    }
    for (const QString& p : problems)
        std::printf("shown: %s\n", qPrintable(p));
    TOpenDialog::SetExecuteHook(nullptr);
    return problems.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("PICBASE_STORE_BENCH_CHILD") && argc >= 3)
        return Child(argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int mib = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    return Parent(runs, mib);
}
