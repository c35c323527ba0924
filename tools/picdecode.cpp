// picdecode FILE [OUT.png]: decodes a file's bytes the way a stored picture value is decoded and
// prints "WIDTHxHEIGHT CLASS", or "empty" for a value that decodes to nothing, or the reader's error
// text (exit status 1). With OUT, the decoded picture is also written as PNG.
#include "DBCtrls/DBImage.h"
#include "platform/core/CoreConsts.h"
#include "platform/core/Exception.h"
#include "platform/core/Stream.h"
#include "platform/graphics/Picture.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: picdecode FILE [OUT.png]\n");
        return 2;
    }
    // Qt's own notices (no display, runtime folder) are no business of this tool's output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QString input = QString::fromLocal8Bit(argv[1]);
    try {
        TMemoryStream file;
        file.LoadFromFile(input);
        TPicture picture;
        const QByteArray value = file.Data();
        if (!TDBImage::DecodeStoredPicture(&value, picture)) {
            std::printf("empty\n");
            return 0;
        }
        const TGraphic* graphic = picture.Graphic();
        std::printf("%dx%d %s\n", graphic->Width(), graphic->Height(), graphic->ClassName());
        if (argc == 3) {
            // Playing a metafile's text needs fonts, so a GUI application, but no display.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            const QString output = QString::fromLocal8Bit(argv[2]);
            QImageWriter writer(output, "png");
            if (!writer.write(graphic->ToImage()))
                throw EFOpenError(QString::fromLatin1(CoreConsts::SFCreateErrorEx).arg(output, writer.errorString()));
        }
        return 0;
    } catch (const Exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
