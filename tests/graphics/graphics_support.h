// Helpers for the picture tests: a temporary folder, fixtures made by ImageMagick from pictures
// drawn here, and comparison of decoded pixels with ImageMagick's own decoding of the same file.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing_graphics {

// A deterministic picture: gradients with a little pattern, odd sizes to exercise row padding.
QImage SamplePicture(int width, int height, bool withAlpha = false);

// True when ImageMagick's convert can be run.
bool HaveConvert();
// Runs convert with arguments; returns false (and the output in *log) when it fails.
bool Convert(const QStringList& arguments, QString* log = nullptr);
// ImageMagick's decoding of file (first frame) as 8-bit RGBA rows of width * 4 bytes.
QByteArray ReferenceRgba(const QString& file, int* width, int* height);

// Largest channel difference between picture and reference RGBA; pixels transparent in both are
// compared by alpha alone. Returns -1 when the sizes differ.
int MaxDifference(const QImage& picture, const QByteArray& referenceRgba, int width, int height);

QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);

}  // namespace testing_graphics
