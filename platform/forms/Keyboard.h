// Keys, characters and modifier states as the controls see them: a key-down carries a virtual key
// code (VK_INSERT, 'A', ...) and the held modifiers (TShiftState); a typed character is a 16-bit
// code, control characters included (Ctrl+C is 3, Enter 13, Escape 27). Translated here from Qt's
// key events, so every control reads keys the same way.
#pragma once

#include <QtCore/qnamespace.h>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <initializer_list>

class QKeyEvent;
class QObject;

// Modifier keys and mouse buttons held, and the double-click mark of a mouse event.
enum TShiftStateFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };

class TShiftState {
public:
    constexpr TShiftState() = default;
    constexpr TShiftState(std::initializer_list<TShiftStateFlag> flags)
    {
        for (TShiftStateFlag f : flags)
            bits_ |= Bit(f);
    }
    constexpr bool Contains(TShiftStateFlag f) const { return (bits_ & Bit(f)) != 0; }
    constexpr TShiftState& Include(TShiftStateFlag f) { bits_ |= Bit(f); return *this; }
    constexpr bool operator==(const TShiftState&) const = default;

private:
    static constexpr uint8_t Bit(TShiftStateFlag f) { return static_cast<uint8_t>(1u << f); }
    uint8_t bits_ = 0;
};

using TKey = quint16;
inline constexpr TKey VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                      VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                      VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                      VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// OnKeyDown and OnKeyUp: a handler may change Key or clear it (0) to stop the control acting on it.
using TKeyEvent = std::function<void(QObject* Sender, TKey& Key, TShiftState Shift)>;
// OnKeyPress: the same for the typed character.
using TKeyPressEvent = std::function<void(QObject* Sender, char16_t& Key)>;
// OnMouseDown and OnMouseUp, in client coordinates.
using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

namespace keyboard {
// The virtual key code of the key pressed or released; 0 for keys without one.
TKey VirtualKey(const QKeyEvent& event);
// The character the key press types; 0 when it types none (a cursor key, Alt with a key, a
// modifier alone). Ctrl with a letter types its control character, Ctrl+Enter a line feed (10):
// only Enter and Shift+Enter type 13. The full table is in Keyboard.cpp.
char16_t TypedChar(const QKeyEvent& event);
// The modifiers and mouse buttons held, as a shift state.
TShiftState ShiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);
}  // namespace keyboard
