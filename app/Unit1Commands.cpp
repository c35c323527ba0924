// The window's one command: a double-click on the picture stores a picture file chosen by the
// user in the current record (a new record when the table is empty) and posts it at once.
// Nothing is caught here: every failure goes to the default error display.
#include "app/Unit1.h"

#include "DBCtrls/DBImage.h"
#include "platform/ado/ADOConnection.h"  // ADOQuery.h needs the complete connection class
#include "platform/ado/ADOQuery.h"
#include "platform/core/Stream.h"
#include "platform/db/Field.h"
#include "platform/forms/ExtDlgs.h"
#include "platform/graphics/GraphicsConsts.h"
#include "platform/graphics/PictureFormats.h"

#include <QStringList>
#include <algorithm>

namespace {

// Reads the chosen file whole, with LoadFromFile's errors for a file that cannot be opened or has
// no room in the database (refused by its size before it is read).
QByteArray ReadPictureFile(TADOQuery& query, TBlobField& field, const QString& fileName)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    query.CheckRoomForValue(&field, static_cast<quint64>(std::max<qint64>(file.Size(), 0)), fileName);
    return file.ReadRemaining();
}

}  // namespace

QString TForm1::ShownPictureFilter()
{
    // The registered formats the picture control can show, newest first, led by "All"; the
    // formats that are only named (icons, enhanced metafiles) would be stored and never shown.
    QStringList entries, all;
    const auto& formats = TPictureFormats::Formats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (!it->Create)
            continue;
        const QString pattern = QStringLiteral("*.") + it->Extension;
        entries << QStringLiteral("%1 (%2)|%2").arg(it->Description, pattern);
        all << pattern;
    }
    if (all.size() > 1)
        entries.prepend(QStringLiteral("%1 (%2)|%2").arg(QString::fromLatin1(GraphicsConsts::SAllFilter), all.join(u';')));
    return entries.join(u'|');
}

void TForm1::DBImage1DblClick(QObject* Sender)
{
    (void)Sender;
    ADOQuery1->CheckNotNested();  // never a dialog inside an opening record set's scan
    if (!OpenPictureDialog1->Execute())
        return;
    ADOQuery1->Edit();
    const QString fileName = OpenPictureDialog1->FileName();
    const QByteArray bytes = ReadPictureFile(*ADOQuery1, *ADOQuery1ris, fileName);
    // Read once and decoded once, as the picture control shows it: a file the control cannot
    // show is refused before it is stored. The field is loaded with the bytes as read.
    DBImage1->StorePicture(bytes, [&] { ADOQuery1ris->LoadFromBytes(bytes); });
    ADOQuery1->Post();
}
