// TClipboard: the system clipboard (Qt's QClipboard) as one object. Pictures go out in their own
// format (pixels, plus the file bytes where the graphic keeps them); bitmaps come in as pixels.
// The clipboard is opened around each operation; when it cannot be had (no application object,
// no clipboard on this display, or another holder that tests simulate) opening raises
// EClipboardException "Cannot open clipboard" and nothing on the clipboard changes.
#pragma once

#include "platform/core/Exception.h"

#include <QEvent>
#include <QString>
#include <functional>

class QClipboard;
class TBitmap;
class TGraphic;
class TPicture;

PICBASE_DECLARE_EXCEPTION(EClipboardException, Exception);

namespace FormsConsts {
inline constexpr const char* SCannotOpenClipboard = "Cannot open clipboard";
inline constexpr const char* SNoBitmapOnClipboard = "Clipboard does not contain a bitmap";
}  // namespace FormsConsts

// The clipboard formats the program asks about.
enum TClipboardFormat {
    CF_TEXT = 1,
    CF_BITMAP = 2,
};

class TClipboard {
public:
    // Opening nests; only the outermost Open checks that the clipboard can be had and only the
    // outermost Close ends the hold.
    void Open();
    void Close();
    bool IsOpen() const { return openCount_ > 0; }

    // Whether the clipboard holds data of the format now (false when there is no clipboard).
    bool HasFormat(TClipboardFormat format) const;

    // Empties the clipboard.
    void Clear();

    // Replaces the clipboard's content by the graphic in its own clipboard format. When the
    // graphic fails to write itself its error propagates and the clipboard keeps what it held.
    void Assign(const TGraphic& graphic);
    // The same with a picture's graphic; a picture with no graphic empties the clipboard.
    void Assign(const TPicture& picture);
    // Replaces bitmap's pixels by the clipboard's bitmap (colour table included, when the
    // clipboard's picture has one). Raises EClipboardException when there is no bitmap.
    void AssignTo(TBitmap& bitmap);

    QString AsText() const;
    void SetAsText(const QString& text);

    // Tests stand in for another program that holds the clipboard: while the hook returns false,
    // opening fails. Returns the previous hook; an empty hook restores the normal behaviour.
    using OpenHook = std::function<bool()>;
    static OpenHook SetOpenHook(OpenHook hook);

private:
    QClipboard& System() const;

    int openCount_ = 0;
};

// The one clipboard object of the program.
TClipboard* Clipboard();

// The cut, copy and paste requests a control can be sent (the window messages of the platform
// the controls were designed for). A control that edits a value handles them in event() and
// accepts the event.
enum class TClipboardRequest { Cut, Copy, Paste };

class TClipboardRequestEvent : public QEvent {
public:
    explicit TClipboardRequestEvent(TClipboardRequest request) : QEvent(EventType()), request_(request)
    {
        ignore();
    }
    TClipboardRequest Request() const { return request_; }
    static QEvent::Type EventType();

private:
    TClipboardRequest request_;
};

// Sends the request to target at once (errors reach the default error display); returns whether
// target accepted it.
bool SendClipboardRequest(QObject* target, TClipboardRequest request);
