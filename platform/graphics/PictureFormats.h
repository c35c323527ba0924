// The registry of picture file formats: extension, description and the graphic class that reads
// it. It fills the open-picture dialog's filter. The class library's formats (metafiles, icons,
// bitmaps), then JPEG's and GIF's are registered before first use, in that order.
#pragma once

#include "platform/graphics/Graphic.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TPictureFormat {
    QString Extension;    // lower case, without the dot
    QString Description;  // "JPEG Image File"
    TGraphicFactory Create;  // empty for formats offered in the filter that have no reader here
};

// One entry of a file dialog's filter: the text shown and the patterns it selects.
struct TFilterEntry {
    QString Description;  // "GIF Image (*.gif)"
    QString Patterns;     // "*.gif"
    bool operator==(const TFilterEntry&) const = default;
};

class TPictureFormats {
public:
    // Adds a format; the extension is kept in lower case. The newest registration is offered first.
    static void Register(const QString& extension, const QString& description, TGraphicFactory create);
    // The formats in the order they were registered.
    static const std::vector<TPictureFormat>& Formats();

    // The dialog's filter entries, newest registration first, led by the "All" entry when more
    // than one format is registered.
    static std::vector<TFilterEntry> FilterEntries();
    // The same as one filter string: "All (*.gif;...)|*.gif;...|GIF Image (*.gif)|*.gif|...".
    static QString Filter();

    // An empty graphic of the class registered for the file's extension. Raises EInvalidGraphic
    // when no class reads that extension.
    static std::unique_ptr<TGraphic> CreateForFile(const QString& fileName);
};
