#include "app/Unit1.h"
#include "app/Units.h"
#include "tests/support/TestApp.h"

#include <QDir>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
void Init()
{
    TestApp();
    static bool done = [] {
        InitializeUnits();
        return true;
    }();
    (void)done;
}
}  // namespace

TEST(Form1, HasCaptionPlaceSizeAndFontOfItsDescription)
{
    Init();
    ErrorDisplayRecorder errors;
    TForm1 form;
    EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form.Caption(), QStringLiteral("Form1"));
    EXPECT_EQ(form.Left(), 337);
    EXPECT_EQ(form.Top(), 312);
    EXPECT_EQ(form.Width(), 448);
    EXPECT_EQ(form.Height(), 197);
    EXPECT_EQ(form.PixelsPerInch(), 96);
    EXPECT_EQ(form.TextHeight(), 13);
    EXPECT_EQ(form.font().pixelSize(), 11);
    const QStringList families = form.font().families();
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        EXPECT_TRUE(families.contains(QStringLiteral("Tahoma")));
    EXPECT_EQ(form.Color(), QApplication::palette().color(QPalette::Button));
    // Offscreen there is no frame: the outer size is the client size.
    EXPECT_EQ(form.geometry(), QRect(337, 312, 448, 197));
}

TEST(Form1, CreateRunsBeforeShowAndActivateAfterIt)
{
    Init();
    ErrorDisplayRecorder errors;
    // FormCreate runs inside the constructor: the window is not visible yet.
    TForm1 form;
    EXPECT_FALSE(form.isVisible());
    int activations = 0;
    const TNotifyEvent original = form.OnActivate;
    form.OnActivate = [&](QObject* sender) {
        ++activations;
        EXPECT_TRUE(form.isVisible());
        Fire(original, sender);
    };
    form.Show();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    EXPECT_GE(activations, 1);
}

TEST(Form1, LooksTheSameWhenStartedFromAnotherFolder)
{
    Init();
    ErrorDisplayRecorder errors;
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    TForm1 form;
    QDir::setCurrent(before);
    EXPECT_EQ(form.Caption(), QStringLiteral("Form1"));
    EXPECT_EQ(form.geometry(), QRect(337, 312, 448, 197));
}
