#include "graphics_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

namespace testing_graphics {

QImage SamplePicture(int width, int height, bool withAlpha)
{
    QImage image(width, height, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 0x1F);
            const int r = (x * 255) / std::max(1, width - 1);
            const int g = (y * 255) / std::max(1, height - 1);
            const int b = ((x / 4 + y / 4) % 2) ? 200 - noise : 40 + noise;
            const int a = withAlpha ? ((x + y) % 3 == 0 ? 0 : 255) : 255;
            row[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

bool HaveConvert()
{
    static const bool have = !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty();
    return have;
}

bool Convert(const QStringList& arguments, QString* log)
{
    QProcess process;
    process.start(QStringLiteral("convert"), arguments);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (log)
        *log = QString::fromLocal8Bit(process.readAllStandardError());
    return ok;
}

QByteArray ReferenceRgba(const QString& file, int* width, int* height)
{
    QProcess identify;
    identify.start(QStringLiteral("convert"), {file + QStringLiteral("[0]"), QStringLiteral("-format"),
                                               QStringLiteral("%w %h"), QStringLiteral("info:")});
    identify.waitForFinished(60000);
    const QStringList size = QString::fromLatin1(identify.readAllStandardOutput()).split(u' ');
    if (size.size() != 2)
        return {};
    *width = size[0].toInt();
    *height = size[1].toInt();
    QProcess process;
    process.start(QStringLiteral("convert"), {file + QStringLiteral("[0]"), QStringLiteral("-depth"),
                                              QStringLiteral("8"), QStringLiteral("rgba:-")});
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

int MaxDifference(const QImage& picture, const QByteArray& reference, int width, int height)
{
    if (picture.width() != width || picture.height() != height || reference.size() != qsizetype(width) * height * 4)
        return -1;
    const QImage ours = picture.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        const uchar* a = ours.constScanLine(y);
        const uchar* b = reinterpret_cast<const uchar*>(reference.constData()) + qsizetype(y) * width * 4;
        for (int x = 0; x < width * 4; x += 4) {
            const bool clear = a[x + 3] == 0 && b[x + 3] == 0;
            for (int c = clear ? 3 : 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a[x + c]) - int(b[x + c])));
        }
    }
    return worst;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

}  // namespace testing_graphics
