// picbase: shows the pictures kept in table1 of db2.mdb beside the program.
#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/forms/Application.h"

#include <QIcon>
#include <QPixmap>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.setWindowIcon(QIcon(QPixmap(QStringLiteral(":/picbase.xpm"))));
    InitializeUnits();
    Form1 = app.CreateForm<TForm1>();
    const int rc = app.Run();
    FinalizeUnits();
    return rc;
}
