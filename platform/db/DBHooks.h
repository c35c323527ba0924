// The data layer's two global hook slots and its error-report slot.
//
// The database framework needs a little of the user interface without depending on it: the
// screen's wait cursor, the application's title and message pump, and the default error display.
// It reaches them through these slots, which a higher layer fills at start-up. Until then (and
// after shut-down) the screen and application slots hold one default object that only remembers
// the values it is given, and errors reported through ReportDBError are dropped.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

// Cursor kinds of the data layer (one byte).
enum class TDBScreenCursor : uint8_t { dcrDefault = 0, dcrHourGlass = 1, dcrSQLWait = 2, dcrOther = 3 };

// {29A1C508-6ADC-44CD-88DE-4F51B25D5995}: the screen as the data layer sees it.
class IDataLayerScreen {
public:
    virtual ~IDataLayerScreen() = default;
    virtual TDBScreenCursor GetCursor() = 0;
    virtual void SetCursor(TDBScreenCursor cursor) = 0;
};

// {FAA0DF76-EC6A-48AA-9754-2D36DF815C0D}: the application as the data layer sees it.
class IDataLayerApplication {
public:
    virtual ~IDataLayerApplication() = default;
    virtual QString GetTitle() = 0;
    // Handles every message waiting in the queue, then returns.
    virtual void ProcessMessages() = 0;
    virtual void SetTitle(const QString& title) = 0;
};

// The slots. Objects are shared (reference counted): assigning a slot releases what it held.
std::shared_ptr<IDataLayerScreen>& DBScreen();
std::shared_ptr<IDataLayerApplication>& DBApplication();
// Puts the framework's default object back into both slots (what start-up does).
void ResetDataLayerHooks();

// The one way the framework gives the message pump a turn: while a connection or a record set is
// still opening. Window messages handled inside that turn must not start another data operation
// (the opening one is half done: its snapshot is not taken, the engine is inside its scan), so
// while a turn runs MessagePumpRunning() is true and the record sets refuse every operation a
// user can start (see TDataSet::CheckNotNested); the application's pump, for its part, leaves
// mouse and key input queued until the opening is over.
void ProcessMessagesWhileOpening();
bool MessagePumpRunning();

// The default object: remembers title and cursor, its message pump does nothing.
class TDefaultDataLayerHooks : public IDataLayerScreen, public IDataLayerApplication {
public:
    TDBScreenCursor GetCursor() override { return cursor_; }
    void SetCursor(TDBScreenCursor cursor) override { cursor_ = cursor; }
    QString GetTitle() override { return title_; }
    void ProcessMessages() override {}
    void SetTitle(const QString& title) override { title_ = title; }

private:
    TDBScreenCursor cursor_ = TDBScreenCursor::dcrDefault;
    QString title_;
};

// Error reporting for the places where the framework catches an error and goes on (a data link
// failing inside the BLOB stream's field-changed notice): the application fills this slot with
// its default error display. Empty slot: the error is dropped.
using TDBErrorReporter = std::function<void(const std::exception&)>;
void SetDBErrorReporter(TDBErrorReporter reporter);
// Shows e through the reporter; never throws (an error of the reporter itself is dropped).
void ReportDBError(const std::exception& e) noexcept;
