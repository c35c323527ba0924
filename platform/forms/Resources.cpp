/*
 * Finds an embedded bitmap by comparing file names without their last suffix, ignoring case, and
 * raises EResNotFound otherwise.
 */
#include "platform/forms/Resources.h"

#include <QDir>
#include <QFileInfo>

namespace {
constexpr const char* kBitmapFolder = ":/bitmaps";
}

QImage LoadBitmapResource(const QString& name)
{
    const QDir folder(QString::fromLatin1(kBitmapFolder));
    const QStringList entries = folder.entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (QFileInfo(entry).completeBaseName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QImage image(folder.filePath(entry));
        if (!image.isNull())
            return image;
        // The first matching name decides; if it cannot be read, no other entry is tried.
        break;
    }
    throw EResNotFound(QString::fromLatin1(FormsConsts::SResNotFound).arg(name));
}
