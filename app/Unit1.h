// The main window: shows the picture of the current record of table1 and stores a new one on
// double-click. Its components come from the form description resources/Unit1.form.
#pragma once

#include "platform/forms/Form.h"

class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* owner = nullptr);

    Q_INVOKABLE void FormCreate(QObject* Sender);
    Q_INVOKABLE void FormActivate(QObject* Sender);
};

extern TForm1* Form1;
