/*
 * Turns a message request into a modal QMessageBox and the button pressed into a TModalResult
 * number. MessageDlg derives the caption from the dialog type and passes everything to
 * MessageDlgCaption, which either asks the installed hook or builds the box. One table serves both
 * directions: it decides which Qt buttons to add and translates the pressed one back.
 */
#include "platform/forms/Dialogs.h"

#include "platform/forms/Application.h"

#include <QMessageBox>

namespace {
MessageDlgHook g_hook;

QMessageBox::Icon IconFor(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

struct ButtonMap {
    TMsgDlgBtn btn;
    QMessageBox::StandardButton qt;
    int result;
};
// Pairs our button with Qt's and with the number callers receive: mbRetry shows QMessageBox::Retry
// and yields mrRetry (4).
constexpr ButtonMap kButtons[] = {
    {TMsgDlgBtn::mbYes, QMessageBox::Yes, mrYes},         {TMsgDlgBtn::mbNo, QMessageBox::No, mrNo},
    {TMsgDlgBtn::mbOK, QMessageBox::Ok, mrOk},            {TMsgDlgBtn::mbCancel, QMessageBox::Cancel, mrCancel},
    {TMsgDlgBtn::mbAbort, QMessageBox::Abort, mrAbort},   {TMsgDlgBtn::mbRetry, QMessageBox::Retry, mrRetry},
    {TMsgDlgBtn::mbIgnore, QMessageBox::Ignore, mrIgnore}, {TMsgDlgBtn::mbAll, QMessageBox::YesToAll, mrAll},
    {TMsgDlgBtn::mbNoToAll, QMessageBox::NoToAll, mrNo},  {TMsgDlgBtn::mbYesToAll, QMessageBox::YesToAll, mrYes},
    {TMsgDlgBtn::mbHelp, QMessageBox::Help, mrNone},
};
}  // namespace

MessageDlgHook SetMessageDlgHook(MessageDlgHook hook)
{
    return std::exchange(g_hook, std::move(hook));
}

int MessageDlgCaption(const QString& caption, const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons)
{
    // Asked before any widget is made, so with a hook no window opens and its number reaches the
    // caller unchanged.
    if (g_hook)
        return g_hook(MessageDlgRequest{caption, text, type, buttons});
    QMessageBox box(IconFor(type), caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    for (const auto& b : kButtons)
        if (buttons.count(b.btn))
            box.addButton(b.qt);
    // Blocks until the box closes. For an empty button set Qt supplies an OK button itself, so the
    // result is then mrOk.
    const int pressed = box.exec();
    for (const auto& b : kButtons)
        if (pressed == b.qt)
            return b.result;
    // Reached when the value from exec matches no row of the table.
    return mrCancel;
}

QString MessageDlgCaptionFor(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    case TMsgDlgType::mtCustom: break;
    }
    // mtCustom ends here; without an application object its caption is empty.
    const TApplication* app = Application();
    return app ? app->Title() : QString();
}

int MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons, int helpContext)
{
    (void)helpContext;
    return MessageDlgCaption(MessageDlgCaptionFor(type), text, type, buttons);
}
