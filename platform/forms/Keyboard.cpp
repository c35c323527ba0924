#include "platform/forms/Keyboard.h"

#include <QKeyEvent>

namespace keyboard {

TKey VirtualKey(const QKeyEvent& event)
{
    const int key = event.key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return static_cast<TKey>(key);  // Qt uses the same codes for digits and letters
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<TKey>(VK_F1 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
    }
}

char16_t TypedChar(const QKeyEvent& event)
{
    // What each combination types, as a key press is translated into characters on the desktop
    // these controls come from (US layout):
    //   key            alone, Shift   Ctrl (+Shift)   Alt, Ctrl+Alt
    //   Enter          13             10              -
    //   Escape         27             -               -
    //   Backspace      8              127             -
    //   Tab            9              -               -
    //   A..Z           text           1..26           -
    //   [ \ ] ^ _      text           27..31          -
    //   other          text           -               -
    // "-": no character (Alt with a key is a menu key; Ctrl+Escape and Ctrl+Tab belong to the
    // system). AltGr characters come without the Alt flag and type their text.
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool alt = mods.testFlag(Qt::AltModifier);
    if (alt)
        return 0;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return ctrl ? 10 : 13;
    case Qt::Key_Escape: return ctrl ? 0 : 27;
    case Qt::Key_Backspace: return ctrl ? 127 : 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return ctrl ? 0 : 9;
    default: break;
    }
    if (ctrl) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return static_cast<char16_t>(key - Qt::Key_A + 1);
        switch (key) {
        case Qt::Key_BracketLeft: return 27;
        case Qt::Key_Backslash: return 28;
        case Qt::Key_BracketRight: return 29;
        case Qt::Key_AsciiCircum: return 30;
        case Qt::Key_Underscore: return 31;
        default: return 0;
        }
    }
    const QString text = event.text();
    if (text.isEmpty() || VirtualKey(event) == VK_DELETE)
        return 0;
    return text.at(0).unicode();
}

TShiftState ShiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState state;
    if (modifiers.testFlag(Qt::ShiftModifier))
        state.Include(ssShift);
    if (modifiers.testFlag(Qt::AltModifier))
        state.Include(ssAlt);
    if (modifiers.testFlag(Qt::ControlModifier))
        state.Include(ssCtrl);
    if (buttons.testFlag(Qt::LeftButton))
        state.Include(ssLeft);
    if (buttons.testFlag(Qt::RightButton))
        state.Include(ssRight);
    if (buttons.testFlag(Qt::MiddleButton))
        state.Include(ssMiddle);
    return state;
}

}  // namespace keyboard
