#include "app/Units.h"

#include "DBCtrls/DataLayerHooks.h"
#include "DBCtrls/Register.h"
#include "app/Unit1.h"
#include "platform/ado/ADORegister.h"
#include "platform/db/DBRegister.h"
#include "platform/forms/Controls.h"
#include "platform/forms/ExtDlgs.h"

void InitializeUnits()
{
    RegisterDBClasses();
    RegisterADOClasses();
    RegisterExtDlgsClasses();
    RegisterDBCtrlsClasses();
    // The data-aware controls' unit fills the data layer's screen and application hooks.
    DBCtrlsInitialization();
    ClassRegistry::AddWidget<TForm1>(QStringLiteral("TForm1"));
}

void FinalizeUnits()
{
    DBCtrlsFinalization();
}
