// Fuzz target: arbitrary bytes as a stored picture value through the stored-picture decoder (every
// reader is reachable by the first bytes), then the decoded graphic drawn, so the metafile player
// and the pixel paths run too.
#include "DBCtrls/DBImage.h"
#include "platform/core/Exception.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Picture.h"

#include <QGuiApplication>
#include <QPainter>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QGuiApplication app(*argc, *argv);
    // Pictures of up to 4 million pixels: enough for every reader's paths, and a header claiming a
    // 200-million-pixel picture no longer spends the run filling memory.
    graphics::SetMaxPicturePixels(qint64(1) << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char*>(data), qsizetype(size));
    TPicture picture;
    try {
        if (TDBImage::DecodeStoredPicture(&value, picture) && picture.Graphic()) {
            QImage target(48, 32, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&target);
            picture.Graphic()->Draw(painter, target.rect());
        }
    } catch (const Exception&) {
    }
    return 0;
}
