// The demo database's pictures, made from nothing but arithmetic: each encoder here writes only
// what the demo needs (one frame, no options), which keeps the demo independent of image plugins.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace demo {

struct DemoFile {
    QString name;      // sorts in insertion order: "1-landscape.bmp", ...
    QByteArray bytes;
};

// The six values, in record order.
std::vector<DemoFile> MakeDemoFiles();

// The encoders, for the demo and for tests that need a picture file of a given format.
QByteArray EncodeBmp(const QImage& image);
QByteArray EncodeJpeg(const QImage& image, int quality);
// An 8-bit indexed picture (at most 256 colours in its table).
QByteArray EncodeGif(const QImage& indexed);
// A placeable metafile of a few filled shapes, width by height pixels at 96 dots per inch.
QByteArray MakeShapesMetafile(int width, int height);

}  // namespace demo
