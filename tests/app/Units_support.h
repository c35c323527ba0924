// The application object and the program's unit start-up, made once for the app tests.
#pragma once

#include "app/Units.h"
#include "tests/support/TestApp.h"

inline void Init()
{
    TestApp();
    static bool done = [] {
        InitializeUnits();
        return true;
    }();
    (void)done;
}
