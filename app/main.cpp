// picbase: shows the pictures kept in table1 of db2.mdb beside the program.
#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/forms/Application.h"

#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

namespace {
// For the start-up benchmark: with PICBASE_QUIT_AFTER_FIRST_PAINT set, the program ends as soon
// as the main window has painted once.
class QuitAfterFirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !armed_) {
            armed_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool armed_ = false;
};
}  // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.setWindowIcon(QIcon(QPixmap(QStringLiteral(":/picbase.xpm"))));
    InitializeUnits();
    Form1 = app.CreateForm<TForm1>();
    QuitAfterFirstPaint quitAfterFirstPaint;
    if (Form1 && qEnvironmentVariableIsSet("PICBASE_QUIT_AFTER_FIRST_PAINT"))
        Form1->installEventFilter(&quitAfterFirstPaint);
    const int rc = app.Run();
    FinalizeUnits();
    return rc;
}
