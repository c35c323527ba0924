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
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

long ResidentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Child mode: decode one file, print "decodedBytes peakGrowthKb".
int DecodeOnce(const QString& file)
{
    TMemoryStream stream;
    stream.LoadFromFile(file);
    const QByteArray value = stream.Data();
    const long before = ResidentKb();
    TPicture picture;
    TDBImage::DecodeStoredPicture(&value, picture);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto* raster = dynamic_cast<const TRasterGraphic*>(picture.Graphic());
    std::printf("%lld %ld\n", raster ? static_cast<long long>(raster->Image().sizeInBytes()) : 0LL,
                usage.ru_maxrss - before);
    return 0;
}

double MedianMs(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QProcess process;
        process.setStandardOutputFile(output ? QString() : QStringLiteral("/dev/null"));
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        process.waitForFinished(-1);
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (output)
            *output = process.readAllStandardOutput();
        if (process.exitCode() != 0)
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
        {"GIF 4000x3000", gif, QStringLiteral("gif2rgb"), {QStringLiteral("-1"), gif}},
        {"BMP 24-bit 4000x3000", bmp, QStringLiteral("convert"), {bmp, QStringLiteral("ppm:/dev/null")}},
    };
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%-22s %10s %10s %8s %12s %12s %8s\n", "format", "ours ms", "tool ms", "ratio", "decoded MB",
                "peak MB", "peak/dec");
    for (const Row& row : rows) {
        QByteArray memory;
        const double ours = MedianMs(self, {QStringLiteral("--decode-once"), row.file}, &memory);
        const double tool = MedianMs(row.tool, row.toolArguments);
        const QList<QByteArray> figures = memory.trimmed().split(' ');
        const double decoded = figures.value(0).toDouble() / (1 << 20);
        const double peak = figures.value(1).toDouble() / 1024;
        std::printf("%-22s %10.1f %10.1f %8.2f %12.1f %12.1f %8.2f   (against %s)\n", row.format, ours, tool,
                    ours / tool, decoded, peak, decoded > 0 ? peak / decoded : 0.0, qPrintable(row.tool));
    }
    return 0;
}
