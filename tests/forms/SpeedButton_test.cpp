// The speed button's click, pressed look and glyph cells, and the timer's ticks.
#include "platform/forms/SpeedButton.h"
#include "platform/forms/Timer.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QEventLoop>
#include <QTimer>

namespace {

// Returns the application, making it on first use. Qt allows one per process, so an instance that
// already exists is reused. QApplication keeps referring to argc and argv, which is why they are
// static, and the object is never deleted, so it lasts for all tests.
QApplication& App()
{
    static int argc = 1;
    static char arg0[] = "forms_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// A two-cell glyph, 10 by 6: red square in the first cell, blue in the second, olive elsewhere.
QImage TwoCellGlyph()
{
    // The loops colour x 2 to 7 and y 1 to 4 in each cell, leaving an olive border. The tests rely
    // on both: the middle of a cell shows its colour, and its top left corner is background.
    QImage img(20, 6, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 0));
    for (int y = 1; y < 5; ++y)
        for (int x = 2; x < 8; ++x) {
            img.setPixel(x, y, qRgb(255, 0, 0));
            img.setPixel(10 + x, y, qRgb(0, 0, 255));
        }
    return img;
}

// Gives each test a fresh 24 by 25 button and a click counter. Events go straight to the button
// through sendEvent, which returns after the handlers have run, so state can be checked on the
// next line without an event loop.
struct ButtonFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        button = std::make_unique<TSpeedButton>();
        button->SetBounds(0, 0, 24, 25);
        button->SetGlyph(TwoCellGlyph());
        button->SetNumGlyphs(2);
        button->OnClick = [this](QObject*) { ++clicks; };
    }
    void Send(QEvent::Type type, Qt::MouseButton which, QPoint at)
    {
        // Qt's buttons() holds what is still down after the event, so a release reports none while
        // a press includes its own button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(which);
        QMouseEvent e(type, at, button->mapToGlobal(at), which, held, {});
        QApplication::sendEvent(button.get(), &e);
    }
    void Press(QPoint at, Qt::MouseButton which = Qt::LeftButton) { Send(QEvent::MouseButtonPress, which, at); }
    void Release(QPoint at, Qt::MouseButton which = Qt::LeftButton) { Send(QEvent::MouseButtonRelease, which, at); }
    void MoveTo(QPoint at)  // with the left button held
    {
        // A move is caused by no button, hence NoButton first; the held button is told by the
        // second argument.
        QMouseEvent e(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(button.get(), &e);
    }
    // The 10 by 6 cell is centred at (7, 9), so pixel (12, 12) of the button is (5, 3) of the
    // cell, inside the coloured square.
    QRgb CentrePixel() { return button->grab().toImage().pixel(12, 12); }

    std::unique_ptr<TSpeedButton> button;
    int clicks = 0;
};

TEST_F(ButtonFixture, ClicksOnReleaseOverItselfAndLooksPressedWhileHeld)
{
    Press({5, 5});
    EXPECT_EQ(button->State(), TButtonState::bsDown);
    EXPECT_TRUE(button->MouseCapture());
    EXPECT_EQ(clicks, 0) << "the press alone does not click";
    MoveTo({50, 50});
    EXPECT_EQ(button->State(), TButtonState::bsUp) << "off the button it looks released";
    MoveTo({6, 6});
    EXPECT_EQ(button->State(), TButtonState::bsDown);
    Release({6, 6});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button->State(), TButtonState::bsUp);
    EXPECT_FALSE(button->MouseCapture());
}

TEST_F(ButtonFixture, ReleaseOutsideDoesNotClick)
{
    Press({5, 5});
    MoveTo({40, 5});
    Release({40, 5});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->State(), TButtonState::bsUp);
}

TEST_F(ButtonFixture, RightButtonNeitherPressesNorClicksButRaisesMouseDown)
{
    int downs = 0;
    // The state check inside the handler matters for the left press further down: a right press
    // never changes the look, so it could not show which comes first.
    button->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ++downs;
        EXPECT_EQ(button->State(), TButtonState::bsUp) << "the handler runs before the pressed look";
    };
    Press({5, 5}, Qt::RightButton);
    Release({5, 5}, Qt::RightButton);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(clicks, 0);
    Press({5, 5});
    EXPECT_EQ(downs, 2);
}

TEST_F(ButtonFixture, DrawsFirstCellEnabledSecondDisabledAndOliveIsTransparent)
{
    EXPECT_EQ(button->GlyphCell(), 0);
    EXPECT_EQ(CentrePixel(), qRgb(255, 0, 0));
    button->setEnabled(false);
    EXPECT_EQ(button->GlyphCell(), 1);
    EXPECT_EQ(CentrePixel(), qRgb(0, 0, 255));
    // The glyph's olive background lets the face colour through.
    const QImage shot = button->grab().toImage();
    // Integer division gives 7 and 9, the button pixel that shows the cell's olive corner (0, 0).
    const int glyphLeft = (24 - 10) / 2, glyphTop = (25 - 6) / 2;
    EXPECT_EQ(shot.pixel(glyphLeft, glyphTop), button->Color().rgb());
}

TEST_F(ButtonFixture, DisabledButtonIgnoresPresses)
{
    button->setEnabled(false);
    Press({5, 5});
    Release({5, 5});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->State(), TButtonState::bsUp);
}

TEST_F(ButtonFixture, PressEndsWithoutAClickWhenItsReleaseCannotCome)
{
    // The button in a shown window, so a modal box can block it.
    QWidget window;
    button->setParent(&window);
    // Declared after the window, so it is destroyed first and takes the button out again.
    // Otherwise the window would delete its child and the fixture's unique_ptr would delete it a
    // second time. This also holds when an ASSERT leaves the test early.
    struct GiveBack {  // the fixture owns the button
        TSpeedButton* b;
        ~GiveBack() { b->setParent(nullptr); }
    } giveBack{button.get()};
    window.resize(100, 50);
    window.show();
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    struct Case {
        const char* name;
        std::function<void()> end, undo;
    };
    const Case cases[] = {
        {"disabled", [&] { button->setEnabled(false); }, [&] { button->setEnabled(true); }},
        {"hidden", [&] { button->hide(); }, [&] { button->show(); }},
        {"a modal box opens", [&] { box.show(); }, [&] { box.hide(); }},
        {"the window loses the activation",
         [&] {
             // Sent to the window and not to the button, so the button has to learn of it through
             // its window.
             QEvent e(QEvent::WindowDeactivate);
             QApplication::sendEvent(&window, &e);
         },
         [] {}},
        {"a move arrives with the left button up (the release went elsewhere)",
         [&] {
             // The position is inside the button, so only the missing left button can end the
             // press here.
             QMouseEvent e(QEvent::MouseMove, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                           Qt::NoButton, {});
             QApplication::sendEvent(button.get(), &e);
         },
         [] {}},
    };
    // The cases share one button, so each has to undo its change before the next can press again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Press({5, 5});
        ASSERT_EQ(button->State(), TButtonState::bsDown);
        c.end();
        EXPECT_EQ(button->State(), TButtonState::bsUp);
        EXPECT_FALSE(button->MouseCapture());
        c.undo();
        // Lets the events queued by showing, hiding or enabling run before the late release and
        // the next case.
        QApplication::processEvents();
        Release({5, 5});  // a late release clicks nothing
        EXPECT_EQ(clicks, 0);
    }
}

TEST(Timer, RunsOnlyWhenEnabledWithIntervalAndHandler)
{
    App();
    TTimer timer;
    EXPECT_FALSE(timer.Running()) << "no handler yet";
    int ticks = 0;
    // Setting the handler is enough to start the timer, as a new one is already enabled with a
    // usable interval.
    timer.SetOnTimer([&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    EXPECT_TRUE(timer.Running());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    timer.SetInterval(5);
    EXPECT_TRUE(timer.Running());
    // Calls the handler directly, so the count is exact without waiting for the interval.
    timer.Tick();
    EXPECT_EQ(ticks, 1);
    // A real interval elapses through the event loop (the deadline only guards against a hang).
    QEventLoop loop;
    timer.SetOnTimer([&](QObject*) { loop.quit(); });
    // quit() makes exec() return 0 and the deadline makes it return 1, which tells the two apart.
    // With the loop as context, the pending call is dropped when the loop is destroyed, so it
    // cannot reach a dead object after the test.
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0) << "the timer never ticked";
}

}  // namespace
