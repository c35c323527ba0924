#include "tools/demo/DemoPictures.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>

namespace demo {
namespace {

// A small deterministic generator (the same numbers on every machine).
class Lcg {
public:
    explicit Lcg(quint32 seed) : state_(seed) {}
    double Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) / double(1u << 24);
    }

private:
    quint32 state_;
};

QImage Landscape(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h * 0.65);
    sky.setColorAt(0, QColor(38, 64, 140));
    sky.setColorAt(0.6, QColor(236, 140, 96));
    sky.setColorAt(1, QColor(252, 214, 140));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(w * 0.68, h * 0.5, h * 0.16);
    sun.setColorAt(0, QColor(255, 250, 220));
    sun.setColorAt(0.6, QColor(255, 226, 140));
    sun.setColorAt(1, QColor(255, 200, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.68, h * 0.5), h * 0.16, h * 0.16);
    const QColor hills[] = {QColor(120, 96, 128), QColor(72, 92, 88), QColor(40, 70, 52)};
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path(QPointF(0, h));
        for (int x = 0; x <= w; x += 4) {
            const double y = h * (0.55 + 0.1 * layer) -
                             h * 0.08 * std::sin(x * (0.011 + 0.004 * layer) + layer * 1.7) -
                             h * 0.03 * std::sin(x * 0.043 + layer);
            path.lineTo(x, y);
        }
        path.lineTo(w, h);
        path.closeSubpath();
        p.setBrush(hills[layer]);
        p.drawPath(path);
    }
    QLinearGradient lake(0, h * 0.86, 0, h);
    lake.setColorAt(0, QColor(90, 120, 170));
    lake.setColorAt(1, QColor(30, 50, 90));
    p.setBrush(lake);
    p.drawRect(QRectF(0, h * 0.86, w, h * 0.14));
    return image;
}

QImage Bokeh(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, w, h);
    ground.setColorAt(0, QColor(16, 24, 56));
    ground.setColorAt(1, QColor(60, 16, 64));
    p.fillRect(image.rect(), ground);
    p.setPen(Qt::NoPen);
    Lcg random(20240611u);
    for (int i = 0; i < 48; ++i) {
        const QPointF centre(random.Next() * w, random.Next() * h);
        const double radius = 8 + random.Next() * 46;
        const QColor colour = QColor::fromHsvF(0.08 + random.Next() * 0.55, 0.55, 1.0, 0.25 + random.Next() * 0.35);
        QRadialGradient light(centre, radius);
        light.setColorAt(0, colour);
        light.setColorAt(0.85, colour);
        light.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
        p.setBrush(light);
        p.drawEllipse(centre, radius, radius);
    }
    return image;
}

QImage Mandelbrot(int w, int h)
{
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int i = 0; i < 255; ++i) {
        const double t = i / 254.0;
        colours << qRgb(int(9 * (1 - t) * t * t * t * 255), int(15 * (1 - t) * (1 - t) * t * t * 255),
                        int(8.5 * (1 - t) * (1 - t) * (1 - t) * t * 255));
    }
    colours << qRgb(0, 0, 0);  // inside the set
    image.setColorTable(colours);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double cr = -2.2 + 3.0 * x / w, ci = -1.15 + 2.3 * y / h;
            double zr = 0, zi = 0;
            int n = 0;
            while (n < 255 && zr * zr + zi * zi < 4) {
                const double t = zr * zr - zi * zi + cr;
                zi = 2 * zr * zi + ci;
                zr = t;
                ++n;
            }
            line[x] = uchar(n == 255 ? 255 : (n * 7) % 255);
        }
    }
    return image;
}

// ---- JPEG through libjpeg; the codec's longjmp never crosses a destructor -------------------
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Compresses rows of RGB888; returns false on a codec error. *out is malloc'ed by the codec.
bool CompressRgb(const unsigned char* rgb, int w, int h, int quality, unsigned char** out, unsigned long* size)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegErrorExit;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgb + size_t(info.next_scanline) * size_t(w) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// ---- GIF through giflib ----------------------------------------------------------------------
int WriteToByteArray(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// ---- placeable metafile records ---------------------------------------------------------------
class MetafileWriter {
public:
    void Record(quint16 function, std::initializer_list<qint32> words)
    {
        const quint32 size = 3 + quint32(words.size());
        U32(size);
        U16(function);
        for (qint32 w : words)
            U16(quint16(w));
        records_ += size;
        maxRecord_ = std::max(maxRecord_, size);
    }
    QByteArray Finish(int width, int height, int objects)
    {
        Record(0x0000, {});  // end of file
        QByteArray body = std::move(bytes_);
        bytes_.clear();
        // Placeable header: key, handle, box, units per inch, reserved, checksum.
        const quint16 inch = 1440;
        const quint16 words[10] = {0xCDD7, 0x9AC6, 0, 0, 0, quint16(width * 15), quint16(height * 15), inch, 0, 0};
        quint16 sum = 0;
        for (quint16 w : words) {
            U16(w);
            sum ^= w;
        }
        U16(sum);
        // Metafile header: memory metafile, 9 words, version 3.0, size, objects, largest record.
        U16(1);
        U16(9);
        U16(0x0300);
        U32(9 + records_);
        U16(quint16(objects));
        U32(maxRecord_);
        U16(0);
        return bytes_ + body;
    }

private:
    void U16(quint16 v) { bytes_.append(char(v & 0xFF)).append(char(v >> 8)); }
    void U32(quint32 v)
    {
        U16(quint16(v & 0xFFFF));
        U16(quint16(v >> 16));
    }
    QByteArray bytes_;
    quint32 records_ = 0;
    quint32 maxRecord_ = 0;
};

qint32 Lo(QRgb c) { return qRed(c) | (qGreen(c) << 8); }
qint32 Hi(QRgb c) { return qBlue(c); }

}  // namespace

QByteArray EncodeBmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        throw std::runtime_error("cannot write a bitmap");
    return bytes;
}

QByteArray EncodeJpeg(const QImage& image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::vector<unsigned char> rows(size_t(rgb.width()) * size_t(rgb.height()) * 3);
    for (int y = 0; y < rgb.height(); ++y)
        std::copy_n(rgb.constScanLine(y), size_t(rgb.width()) * 3, rows.data() + size_t(y) * size_t(rgb.width()) * 3);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = CompressRgb(rows.data(), rgb.width(), rgb.height(), quality, &out, &size);
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(size)) : QByteArray();
    std::free(out);
    if (!ok)
        throw std::runtime_error("cannot write a JPEG");
    return bytes;
}

QByteArray EncodeGif(const QImage& indexed)
{
    if (indexed.format() != QImage::Format_Indexed8 || indexed.colorCount() > 256)
        throw std::invalid_argument("a GIF needs an 8-bit indexed picture");
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, WriteToByteArray, &error);
    if (!gif)
        throw std::runtime_error("cannot start a GIF");
    GifColorType colours[256] = {};
    for (int i = 0; i < indexed.colorCount(); ++i)
        colours[i] = {GifByteType(qRed(indexed.color(i))), GifByteType(qGreen(indexed.color(i))),
                      GifByteType(qBlue(indexed.color(i)))};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool ok = map && EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(size_t(indexed.width()));
    for (int y = 0; ok && y < indexed.height(); ++y) {
        std::copy_n(indexed.constScanLine(y), line.size(), line.begin());
        ok = EGifPutLine(gif, line.data(), indexed.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok)
        throw std::runtime_error("cannot write a GIF");
    return bytes;
}

QByteArray MakeShapesMetafile(int width, int height)
{
    const int w = width * 15, h = height * 15;  // 1440 units per inch at 96 pixels per inch
    MetafileWriter m;
    m.Record(0x020B, {0, 0});      // SetWindowOrg(y, x)
    m.Record(0x020C, {h, w});      // SetWindowExt(y, x)
    const QRgb ink = qRgb(30, 30, 60);
    m.Record(0x02FA, {0, 30, 0, Lo(ink), Hi(ink)});  // pen 0: solid, 30 units wide
    const QRgb fills[] = {qRgb(250, 244, 214), qRgb(70, 130, 200), qRgb(220, 70, 60), qRgb(90, 170, 90)};
    for (QRgb fill : fills)
        m.Record(0x02FC, {0, Lo(fill), Hi(fill), 0});  // brushes 1..4: solid
    m.Record(0x012D, {0});                              // SelectObject(pen)
    m.Record(0x012D, {1});
    m.Record(0x041B, {h - 15, w - 15, 15, 15});         // Rectangle(bottom, right, top, left)
    m.Record(0x012D, {2});
    m.Record(0x0418, {h * 7 / 10, w * 5 / 12, h / 10, w / 12});  // Ellipse
    m.Record(0x012D, {3});
    m.Record(0x0324, {3, w / 2, h * 9 / 10, w * 3 / 4, h / 10, w * 19 / 20, h * 9 / 10});  // Polygon
    m.Record(0x012D, {4});
    m.Record(0x061C, {h / 5, w / 8, h * 19 / 20, w * 11 / 20, h * 3 / 4, w / 10});  // RoundRect
    return m.Finish(width, height, 5);
}

std::vector<DemoFile> MakeDemoFiles()
{
    return {
        {QStringLiteral("1-landscape.bmp"), EncodeBmp(Landscape(640, 400))},
        {QStringLiteral("2-lights.jpg"), EncodeJpeg(Bokeh(480, 360), 88)},
        {QStringLiteral("3-fractal.gif"), EncodeGif(Mandelbrot(160, 120))},
        {QStringLiteral("4-shapes.wmf"), MakeShapesMetafile(150, 110)},
        {QStringLiteral("5-not-a-picture.txt"), QByteArrayLiteral("This value is not a picture.\n")},
        {QStringLiteral("6-empty"), QByteArray()},
    };
}

}  // namespace demo
