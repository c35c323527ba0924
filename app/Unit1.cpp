#include "app/Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* owner) : TForm(owner)
{
    InitializeFromDescription(QStringLiteral(":/Unit1.form"));
}

void TForm1::FormCreate(QObject* Sender)
{
    (void)Sender;
}

void TForm1::FormActivate(QObject* Sender)
{
    (void)Sender;
}
