// Message dialogs: a modal box with an icon, a text and a set of buttons; the result names the
// button pressed.
#pragma once

#include <QString>
#include <functional>
#include <set>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = std::set<TMsgDlgBtn>;

// Modal results.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8 };

// The caption a message dialog of this type gets: "Warning", "Error", "Information", "Confirm";
// a custom dialog gets the application's title.
QString MessageDlgCaptionFor(TMsgDlgType type);
// Shows the dialog and returns the modal result of the button pressed.
int MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons, int helpContext = 0);
// Same, with an explicit caption.
int MessageDlgCaption(const QString& caption, const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons);

// Tests replace the interactive box: the hook receives what would be shown and returns the answer.
struct MessageDlgRequest {
    QString caption;
    QString text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};
using MessageDlgHook = std::function<int(const MessageDlgRequest&)>;
// Installs a hook (empty: the real box again); returns the previous one.
MessageDlgHook SetMessageDlgHook(MessageDlgHook hook);
