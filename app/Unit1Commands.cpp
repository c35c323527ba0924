// The window's one command: a double-click on the picture stores a picture file chosen by the
// user in the current record (a new record when the table is empty) and posts it at once.
// Nothing is caught here: every failure goes to the default error display.
#include "app/Unit1.h"

#include "platform/ado/ADOConnection.h"  // ADOQuery.h needs the complete connection class
#include "platform/ado/ADOQuery.h"
#include "platform/db/Field.h"
#include "platform/forms/ExtDlgs.h"

void TForm1::DBImage1DblClick(QObject* Sender)
{
    (void)Sender;
    ADOQuery1->CheckNotNested();  // never a dialog inside an opening record set's scan
    if (!OpenPictureDialog1->Execute())
        return;
    ADOQuery1->Edit();
    const QString fileName = OpenPictureDialog1->FileName();
    ADOQuery1ris->LoadFromFile(fileName);
    ADOQuery1->Post();
}
