// What each key combination types, and its virtual key.
#include "platform/forms/Keyboard.h"

#include <gtest/gtest.h>

#include <QInputDevice>
#include <QKeyEvent>

namespace {

// Key events name the keyboard they came from; without an application Qt would make (and never free)
// a global one, so the tests bring their own.
const QInputDevice* testKeyboard()
{
    // Static because the event keeps only a pointer to the device, which therefore has to outlive
    // every event made here.
    static const QInputDevice keyboard(QStringLiteral("test keyboard"), 1, QInputDevice::DeviceType::Keyboard);
    return &keyboard;
}

// The three zeros are the native scan code, virtual key and modifiers, so a result can rest only
// on the Qt key, the modifiers and the text.
QKeyEvent keyPress(int key, Qt::KeyboardModifiers mods, const QString& text = {})
{
    return QKeyEvent(QEvent::KeyPress, key, mods, 0, 0, 0, text, false, 1, testKeyboard());
}

struct Typed {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;  // what Qt reports the key types
    // Zero means that the combination types no character.
    char16_t expected;
};

TEST(Keyboard, TypedCharacterFollowsWhatTheCombinationTypes)
{
    const auto C = Qt::ControlModifier, S = Qt::ShiftModifier, A = Qt::AltModifier, K = Qt::KeypadModifier;
    // The reported text alone does not settle the result. Ctrl+1 and Alt+C carry a printable text
    // yet expect 0, Delete and Ctrl+Backspace both carry 0x7f but expect 0 and 127, and Shift+Tab
    // expects 9 from an empty text.
    const Typed cases[] = {
        {"Enter", Qt::Key_Return, {}, "\r", 13},
        {"Shift+Enter", Qt::Key_Return, S, "\r", 13},
        {"keypad Enter", Qt::Key_Enter, K, "\r", 13},
        {"Ctrl+Enter types a line feed", Qt::Key_Return, C, "\n", 10},
        {"Ctrl+Shift+Enter", Qt::Key_Return, C | S, "\n", 10},
        {"Alt+Enter is a menu key", Qt::Key_Return, A, "\r", 0},
        {"Ctrl+Alt+Enter", Qt::Key_Return, C | A, "", 0},
        {"Escape", Qt::Key_Escape, {}, "\x1b", 27},
        {"Shift+Escape", Qt::Key_Escape, S, "\x1b", 27},
        {"Ctrl+Escape belongs to the system", Qt::Key_Escape, C, "\x1b", 0},
        {"Alt+Escape", Qt::Key_Escape, A, "\x1b", 0},
        {"Backspace", Qt::Key_Backspace, {}, "\b", 8},
        {"Ctrl+Backspace", Qt::Key_Backspace, C, "\x7f", 127},
        {"Tab", Qt::Key_Tab, {}, "\t", 9},
        {"Shift+Tab", Qt::Key_Backtab, S, "", 9},
        {"Ctrl+Tab", Qt::Key_Tab, C, "", 0},
        {"Ctrl+C", Qt::Key_C, C, "\x03", 3},
        {"Ctrl+Shift+C", Qt::Key_C, C | S, "\x03", 3},
        {"Ctrl+V", Qt::Key_V, C, "\x16", 22},
        {"Ctrl+X", Qt::Key_X, C, "\x18", 24},
        {"Ctrl+Alt+C", Qt::Key_C, C | A, "", 0},
        {"Alt+C", Qt::Key_C, A, "c", 0},
        {"Ctrl+[ types Escape", Qt::Key_BracketLeft, C, "\x1b", 27},
        {"Ctrl+]", Qt::Key_BracketRight, C, "\x1d", 29},
        {"Ctrl+1 types nothing", Qt::Key_1, C, "1", 0},
        {"c", Qt::Key_C, {}, "c", u'c'},
        {"Shift+c", Qt::Key_C, S, "C", u'C'},
        {"Delete", Qt::Key_Delete, {}, "\x7f", 0},
        {"Insert", Qt::Key_Insert, {}, "", 0},
        {"Left", Qt::Key_Left, {}, "", 0},
        {"Shift alone", Qt::Key_Shift, S, "", 0},
        {"AltGr character (no Alt flag)", Qt::Key_unknown, {}, "\xc3\xa4", u'\u00e4'},
    };
    for (const Typed& c : cases) {
        // UTF-8 matters for the AltGr row: its two bytes C3 A4 are the single character U+00E4,
        // where Latin-1 would give two characters.
        const QKeyEvent e = keyPress(c.key, c.mods, QString::fromUtf8(c.text));
        // Compared as int so that a failure prints character codes, which stay readable for
        // control characters.
        EXPECT_EQ(int(keyboard::TypedChar(e)), int(c.expected)) << c.name;
    }
}

TEST(Keyboard, VirtualKeysAndShiftState)
{
    struct Case {
        int key;
        TKey vk;
    };
    // Several Qt keys may share one virtual key: both Enter keys give VK_RETURN, and Backtab,
    // which Qt reports for Shift+Tab, gives VK_TAB. Function keys count up from VK_F1, so F3 is
    // VK_F1 + 2. Key_Menu expects 0.
    const Case cases[] = {{Qt::Key_Insert, VK_INSERT}, {Qt::Key_Delete, VK_DELETE}, {Qt::Key_Return, VK_RETURN},
                          {Qt::Key_Enter, VK_RETURN},   {Qt::Key_A, 'A'},             {Qt::Key_7, '7'},
                          {Qt::Key_F3, VK_F1 + 2},      {Qt::Key_Backtab, VK_TAB},    {Qt::Key_Menu, 0}};
    for (const Case& c : cases) {
        // No text is passed, so the virtual key has to come from the key code.
        const QKeyEvent e = keyPress(c.key, Qt::NoModifier);
        EXPECT_EQ(keyboard::VirtualKey(e), c.vk) << c.key;
    }
    // Keyboard modifiers and mouse buttons end up in one set, and the comparison also fails if an
    // extra member appears.
    const TShiftState s = keyboard::ShiftState(Qt::ControlModifier | Qt::ShiftModifier, Qt::RightButton);
    EXPECT_EQ(s, (TShiftState{ssShift, ssCtrl, ssRight}));
}

}  // namespace
