// picdemo: writes the pictures of the demo database into a folder, one file per record in the
// order the records are to be inserted: a Windows bitmap, a JPEG, a GIF, a placeable Windows
// metafile, a value that is no picture, and an empty value. Every pixel is computed here, so the
// files are the same on every machine.
//
//   picdemo DIR
#include "tools/demo/DemoPictures.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picdemo DIR\n");
        return 2;
    }
    try {
        const QDir dir(QString::fromLocal8Bit(argv[1]));
        if (!dir.exists()) {
            std::fprintf(stderr, "picdemo: no folder %s\n", argv[1]);
            return 1;
        }
        for (const demo::DemoFile& file : demo::MakeDemoFiles()) {
            QFile out(dir.filePath(file.name));
            if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size() || !out.flush()) {
                std::fprintf(stderr, "picdemo: cannot write %s\n", qPrintable(out.fileName()));
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "picdemo: %s\n", e.what());
        return 1;
    }
    return 0;
}
