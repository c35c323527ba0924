// Decode time per picture format against the libraries' own command-line decoders, measured in the
// same run, and the peak memory of one decode against the size of the decoded bitmap.
//
//   picture_decode_bench [WORKDIR]
//
// Makes a 4000 by 3000 picture, stores it as a JPEG (quality 90), a 256-colour GIF and a 24-bit
// bitmap (ImageMagick's convert makes the first two), then for each format prints the median of
// five runs of: our decoder in a fresh process (file read included, like the tools), and djpeg,
// gif2rgb or ImageMagick's convert writing to /dev/null. Peak memory is measured in the child as the
// growth of the resident set during the decode, with the stored value already in memory.
#include "DBCtrls/DBImage.h"
#include "platform/core/Exception.h"
#include "platform/core/Stream.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/RasterGraphic.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/wait.h>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A line "Name:   value kB" of /proc/self/status.
long StatusKb(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Resets the peak resident set size to the current one.
void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double CpuMsSelf()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Child mode: read and decode one file; print "decodedBytes peakGrowthKb cpuMs" where cpuMs is
// the processor time of reading and decoding, without the process's start.
int DecodeOnce(const QString& file)
{
    const double start = CpuMsSelf();
    TMemoryStream stream;
    stream.LoadFromFile(file);
    const QByteArray value = stream.Data();
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    TPicture picture;
    TDBImage::DecodeStoredPicture(&value, picture);
    const double cpu = CpuMsSelf() - start;
    const long peak = StatusKb("VmHWM:");
    const auto* raster = dynamic_cast<const TRasterGraphic*>(picture.Graphic());
    std::printf("%lld %ld %.1f\n", raster ? static_cast<long long>(raster->Image().sizeInBytes()) : 0LL,
                peak - before, cpu);
    return 0;
}

struct Timing {
    double wallMs;
    double cpuMs;  // user + system time of the process
};

// Runs program five times; the median wall and processor times. Processor time is the fairer
// figure on a shared machine, where wall time mostly measures waiting for a core.
Timing Median(const QString& program, const QStringList& arguments, QList<QByteArray>* output = nullptr)
{
    std::vector<double> walls, cpus;
    for (int i = 0; i < 5; ++i) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return {};
        QElapsedTimer timer;
        timer.start();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = output ? pipeFds[1] : open("/dev/null", O_WRONLY);
            dup2(out, 1);
            close(pipeFds[0]);
            std::vector<QByteArray> args{program.toLocal8Bit()};
            for (const QString& a : arguments)
                args.push_back(a.toLocal8Bit());
            std::vector<char*> argv;
            for (QByteArray& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        QByteArray text;
        char buffer[256];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        close(pipeFds[0]);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        walls.push_back(timer.nsecsElapsed() / 1e6);
        cpus.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
        if (output)
            output->append(text);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "%s failed\n", qPrintable(program));
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

QImage Photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28);
            row[x] = qRgb((x * 255 / width + n) & 255, (y * 255 / height + n) & 255, ((x ^ y) >> 3) & 255);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--decode-once")
        return DecodeOnce(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(dir);
    const QString bmp = dir + QStringLiteral("/photo.bmp");
    const QString jpg = dir + QStringLiteral("/photo.jpg");
    const QString gif = dir + QStringLiteral("/photo.gif");
    if (!QFile::exists(bmp)) {
        QFile out(bmp);
        out.open(QIODevice::WriteOnly);
        out.write(graphics::WriteWindowsBitmap(Photo(4000, 3000).convertToFormat(QImage::Format_BGR888)));
    }
    if (!QFile::exists(jpg))
        QProcess::execute(QStringLiteral("convert"), {bmp, QStringLiteral("-quality"), QStringLiteral("90"), jpg});
    if (!QFile::exists(gif))
        QProcess::execute(QStringLiteral("convert"), {bmp, QStringLiteral("+dither"), QStringLiteral("-colors"),
                                                      QStringLiteral("256"), gif});

    struct Row {
        const char* format;
        QString file;
        QString tool;
        QStringList toolArguments;
    } rows[] = {
        {"JPEG 4000x3000", jpg, QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), jpg}},
        // djpeg writing a bitmap holds the whole picture in memory, as a decoder for display does.
        {"JPEG 4000x3000", jpg, QStringLiteral("djpeg"),
         {QStringLiteral("-bmp"), QStringLiteral("-outfile"), QStringLiteral("/dev/null"), jpg}},
        {"GIF 4000x3000", gif, QStringLiteral("gif2rgb"), {QStringLiteral("-1"), gif}},
        {"BMP 24-bit 4000x3000", bmp, QStringLiteral("convert"), {bmp, QStringLiteral("ppm:/dev/null")}},
    };
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%-22s %9s %9s %9s %7s %7s %7s %9s %8s %8s\n", "format", "decode", "process", "tool",
                "ratio", "ratio", "wall", "decoded", "peak", "peak/");
    std::printf("%-22s %9s %9s %9s %7s %7s %7s %9s %8s %8s\n", "", "cpu ms", "cpu ms", "cpu ms", "decode",
                "process", "ratio", "MB", "MB", "decoded");
    for (const Row& row : rows) {
        QList<QByteArray> outputs;
        const Timing ours = Median(self, {QStringLiteral("--decode-once"), row.file}, &outputs);
        const Timing tool = Median(row.tool, row.toolArguments);
        std::vector<double> decodeMs;
        for (const QByteArray& out : outputs)
            decodeMs.push_back(out.trimmed().split(' ').value(2).toDouble());
        std::sort(decodeMs.begin(), decodeMs.end());
        const QList<QByteArray> figures = outputs.last().trimmed().split(' ');
        const double decoded = figures.value(0).toDouble() / (1 << 20);
        const double peak = figures.value(1).toDouble() / 1024;
        const double decode = decodeMs[decodeMs.size() / 2];
        std::printf("%-22s %9.0f %9.0f %9.0f %7.2f %7.2f %7.2f %9.1f %8.1f %8.2f   %s %s\n", row.format, decode,
                    ours.cpuMs, tool.cpuMs, decode / tool.cpuMs, ours.cpuMs / tool.cpuMs, ours.wallMs / tool.wallMs,
                    decoded, peak, decoded > 0 ? peak / decoded : 0.0, qPrintable(row.tool),
                    qPrintable(row.toolArguments.first()));
    }
    return 0;
}
