#include "platform/forms/Form.h"

#include <QRect>
#include <gtest/gtest.h>

TEST(Form, FitOnScreenKeepsWhatFitsAndMovesTheRestIn)
{
    const QRect screen(0, 0, 640, 512);  // 1280 x 1024 at a scale factor of 2
    const struct {
        QRect outer, fitted;
    } cases[] = {
        {{337, 312, 448, 197}, {192, 312, 448, 197}},  // the main window: moved left, size kept
        {{10, 20, 448, 197}, {10, 20, 448, 197}},      // fits: unchanged
        {{-50, -30, 100, 100}, {0, 0, 100, 100}},      // above and left of the screen
        {{600, 500, 100, 100}, {540, 412, 100, 100}},  // below and right
        {{100, 100, 900, 600}, {0, 0, 640, 512}},      // larger than the screen: cut to it
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm::FitOnScreen(c.outer, screen), c.fitted) << c.outer.x() << "," << c.outer.y();
    // A second screen to the right: its own coordinates.
    EXPECT_EQ(TForm::FitOnScreen({1900, 100, 448, 197}, {1280, 0, 640, 512}), QRect(1472, 100, 448, 197));
    // No screen known: left alone.
    EXPECT_EQ(TForm::FitOnScreen({337, 312, 448, 197}, {}), QRect(337, 312, 448, 197));
}
