#include "platform/forms/Clipboard.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <memory>

namespace {
TClipboard::OpenHook g_openHook;

// A clipboard picture whose alpha channel is opaque everywhere becomes a plain RGB picture, so
// it is stored as the 24-bit bitmap a pasted bitmap is; real transparency is kept.
QImage OpaqueIfPossible(QImage image)
{
    if (!image.hasAlphaChannel())
        return image;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return argb;
    }
    return argb.convertToFormat(QImage::Format_RGB32);
}

// Holds the clipboard open for one operation and closes it on every path.
class OpenScope {
public:
    explicit OpenScope(TClipboard& clipboard) : clipboard_(clipboard) { clipboard_.Open(); }
    ~OpenScope() { clipboard_.Close(); }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;

private:
    TClipboard& clipboard_;
};
}  // namespace

TClipboard* Clipboard()
{
    static TClipboard clipboard;
    return &clipboard;
}

TClipboard::OpenHook TClipboard::SetOpenHook(OpenHook hook)
{
    return std::exchange(g_openHook, std::move(hook));
}

void TClipboard::Open()
{
    if (openCount_ == 0) {
        const bool available = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                               QGuiApplication::clipboard() != nullptr;
        if (!available || (g_openHook && !g_openHook()))
            throw EClipboardException(QString::fromLatin1(FormsConsts::SCannotOpenClipboard));
    }
    ++openCount_;
}

void TClipboard::Close()
{
    if (openCount_ > 0)
        --openCount_;
}

QClipboard& TClipboard::System() const
{
    // Only reached while open, which proved the clipboard exists.
    return *QGuiApplication::clipboard();
}

bool TClipboard::HasFormat(TClipboardFormat format) const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return false;
    switch (format) {
    case CF_TEXT: return data->hasText();
    case CF_BITMAP: return data->hasImage();
    }
    return false;
}

void TClipboard::Clear()
{
    OpenScope scope(*this);
    System().clear();
}

void TClipboard::Assign(const TGraphic& graphic)
{
    OpenScope scope(*this);
    // The data is complete before it replaces what the clipboard holds, so a graphic that fails
    // to write itself leaves the clipboard as it was.
    auto data = std::make_unique<QMimeData>();
    graphic.SaveToClipboardFormat(*data);
    System().setMimeData(data.release());
}

void TClipboard::Assign(const TPicture& picture)
{
    if (const TGraphic* graphic = picture.Graphic())
        Assign(*graphic);
    else
        Clear();
}

void TClipboard::AssignTo(TBitmap& bitmap)
{
    OpenScope scope(*this);
    const QMimeData* data = System().mimeData();
    QImage image;
    if (data && data->hasImage())
        image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        throw EClipboardException(QString::fromLatin1(FormsConsts::SNoBitmapOnClipboard));
    bitmap.SetImage(OpaqueIfPossible(std::move(image)));
}

QString TClipboard::AsText() const
{
    if (!HasFormat(CF_TEXT))
        return {};
    return QGuiApplication::clipboard()->text();
}

void TClipboard::SetAsText(const QString& text)
{
    OpenScope scope(*this);
    System().setText(text);
}

QEvent::Type TClipboardRequestEvent::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool SendClipboardRequest(QObject* target, TClipboardRequest request)
{
    if (!target)
        return false;
    TClipboardRequestEvent event(request);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}
