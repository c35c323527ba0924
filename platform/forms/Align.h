// TAlign: how a control sits in its parent. Stored with a control so that sizing rules can tell an
// aligned control (whose parent fixes its size) from a freely placed one.
#pragma once

#include <QObject>

class TAlignEnums {
    Q_GADGET
public:
    enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
    Q_ENUM(TAlign)
};
using TAlign = TAlignEnums::TAlign;
