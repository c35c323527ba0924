// The data layer's hooks served by the user interface: one TUIScreenApplication object answers
// both the screen hook (wait cursor) and the application hook (title, message pump). The unit's
// start-up puts it into the data layer's two slots (and the application's default error display
// into the data layer's error-report slot); shut-down empties them.
#pragma once

#include "platform/db/DBHooks.h"

// Cursor numbers of the screen (the platform's TCursor values used here).
inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;
inline constexpr int crSQLWait = -17;

// The screen's cursor: crDefault shows no override cursor; crHourGlass and crSQLWait show Qt's
// wait cursor; any other number is remembered and shows the arrow.
int ScreenCursor();
void SetScreenCursor(int cursor);

class TUIScreenApplication : public IDataLayerScreen, public IDataLayerApplication {
public:
    QString GetTitle() override;
    // Handles every message waiting in the queue, then returns; mouse and key input (and a
    // request to close a window) stay queued for the message loop. The data layer pumps only
    // while a record set opens, and user input handled there could start a data operation
    // inside the opening.
    void ProcessMessages() override;
    void SetTitle(const QString& title) override;
    TDBScreenCursor GetCursor() override;
    // dcrOther leaves the screen's cursor unchanged.
    void SetCursor(TDBScreenCursor cursor) override;
};

// Start-up: one TUIScreenApplication into the screen slot, then the same object into the
// application slot (the defaults are released); the error-report slot gets the default display.
void DBCtrlsInitialization();
// Shut-down: empties the screen slot, then the application slot (freeing the object), and the
// error-report slot.
void DBCtrlsFinalization();
