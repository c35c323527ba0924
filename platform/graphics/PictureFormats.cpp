#include "platform/graphics/PictureFormats.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GIFImage.h"
#include "platform/graphics/GraphicsConsts.h"
#include "platform/graphics/JPEGImage.h"
#include "platform/graphics/Metafile.h"

#include <QFileInfo>

namespace {

template <typename T>
TGraphicFactory FactoryOf()
{
    return [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); };
}

std::vector<TPictureFormat>& Registry()
{
    static std::vector<TPictureFormat> formats = [] {
        using namespace GraphicsConsts;
        std::vector<TPictureFormat> list;
        auto add = [&list](const char* ext, const char* description, TGraphicFactory create) {
            list.push_back({QString::fromLatin1(ext), QString::fromLatin1(description), std::move(create)});
        };
        // The class library's own formats. Icons and enhanced metafiles are offered by the dialog
        // but have no reader here: stored, they reach the bitmap reader and fail there.
        add("wmf", SVMetafiles, FactoryOf<TMetafile>());
        add("emf", SVEnhMetafiles, nullptr);
        add("ico", SVIcons, nullptr);
        add("bmp", SVBitmaps, FactoryOf<TBitmap>());
        // The JPEG unit, then the GIF unit.
        add("jpeg", SJPEGImageFile, FactoryOf<TJPEGImage>());
        add("jpg", SJPEGImageFile, FactoryOf<TJPEGImage>());
        add("gif", SGIFImage, FactoryOf<TGIFImage>());
        return list;
    }();
    return formats;
}

}  // namespace

void TPictureFormats::Register(const QString& extension, const QString& description, TGraphicFactory create)
{
    Registry().push_back({extension.toLower(), description, std::move(create)});
}

const std::vector<TPictureFormat>& TPictureFormats::Formats()
{
    return Registry();
}

std::vector<TFilterEntry> TPictureFormats::FilterEntries()
{
    const auto& formats = Registry();
    std::vector<TFilterEntry> entries;
    QStringList all;
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const QString pattern = QStringLiteral("*.") + it->Extension;
        entries.push_back({QStringLiteral("%1 (%2)").arg(it->Description, pattern), pattern});
        all << pattern;
    }
    if (formats.size() > 1) {
        const QString joined = all.join(u';');
        entries.insert(entries.begin(),
                       {QStringLiteral("%1 (%2)").arg(QString::fromLatin1(GraphicsConsts::SAllFilter), joined), joined});
    }
    return entries;
}

QString TPictureFormats::Filter()
{
    QStringList parts;
    for (const TFilterEntry& entry : FilterEntries())
        parts << entry.Description << entry.Patterns;
    return parts.join(u'|');
}

std::unique_ptr<TGraphic> TPictureFormats::CreateForFile(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    for (const TPictureFormat& format : Registry())
        if (format.Extension == ext && format.Create)
            return format.Create();
    throw EInvalidGraphic(QString::fromLatin1(GraphicsConsts::SUnknownExtension).arg(ext));
}
