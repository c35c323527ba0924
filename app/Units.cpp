#include "app/Units.h"

#include "app/Unit1.h"
#include "platform/core/Component.h"
#include "platform/forms/Controls.h"

void InitializeUnits()
{
    ClassRegistry::AddWidget<TForm1>(QStringLiteral("TForm1"));
}

void FinalizeUnits()
{
}
