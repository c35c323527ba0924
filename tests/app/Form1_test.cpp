#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/forms/Dialogs.h"
#include "tests/app/Units_support.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Answers message dialogs instead of a person and remembers them.
struct DialogRecorder {
    DialogRecorder()
    {
        previous = SetMessageDlgHook([this](const MessageDlgRequest& r) {
            shown.push_back(r);
            return int(mrOk);
        });
    }
    ~DialogRecorder() { SetMessageDlgHook(previous); }
    std::vector<MessageDlgRequest> shown;
    MessageDlgHook previous;
};

}  // namespace

TEST(Form1, HasCaptionPlaceSizeAndFontOfItsDescription)
{
    Init();
    ErrorDisplayRecorder errors;
    DialogRecorder dialogs;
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
    // Tahoma comes from Debian's fonts-wine; without it the system's sans-serif face stands in.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        EXPECT_EQ(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form.Color(), QApplication::palette().color(QPalette::Button));
    // Offscreen there is no frame: the outer size is the client size.
    EXPECT_EQ(form.geometry(), QRect(337, 312, 448, 197));
}

TEST(Form1, CreateRunsBeforeShowAndActivateAfterIt)
{
    Init();
    ErrorDisplayRecorder errors;
    DialogRecorder dialogs;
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
    DialogRecorder dialogs;
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    TForm1 form;
    QDir::setCurrent(before);
    EXPECT_EQ(form.Caption(), QStringLiteral("Form1"));
    EXPECT_EQ(form.geometry(), QRect(337, 312, 448, 197));
}

TEST(Form1, WithoutDatabaseWarnsDuringCreationAndReportsTheQueryAtActivation)
{
    Init();
    ErrorDisplayRecorder errors;
    DialogRecorder dialogs;
    // The test binary's folder holds no db2.mdb.
    ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/db2.mdb")));
    TForm1 form;
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Похоже база не найдена"));
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(dialogs.shown[0].type, TMsgDlgType::mtWarning);
    EXPECT_EQ(dialogs.shown[0].buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
    EXPECT_TRUE(errors.shown.empty());
    // Activation tries to open the query; its failure reaches the default error display.
    form.Show();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_TRUE(errors.shown[0].text.contains(QStringLiteral("db2.mdb"))) << errors.shown[0].text.toStdString();
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST(Form1, ABoxClosingIsNoActivationAnotherFormActiveInBetweenIs)
{
    Init();
    ErrorDisplayRecorder errors;
    DialogRecorder dialogs;
    TForm1 form;  // no database: every opening of the query fails
    form.Show();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.shown.size(), 1u);

    // A message box over the window takes the activation and gives it back when it closes (as a
    // window manager does): the form was the active form all along, nothing runs again.
    QWidget box(nullptr, Qt::Dialog);
    for (int i = 0; i < 3; ++i) {
        box.show();
        QApplication::setActiveWindow(&box);
        QCoreApplication::processEvents();
        box.hide();
        QApplication::setActiveWindow(&form);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(errors.shown.size(), 1u) << "no new error box for each closed one";

    // Another form of the program active in between: Form1 becomes the active form again and
    // tries the query once more, once.
    TForm other;
    other.Show();
    QApplication::setActiveWindow(&other);
    QCoreApplication::processEvents();
    EXPECT_EQ(TForm::ActiveForm(), &other);
    other.hide();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    EXPECT_EQ(TForm::ActiveForm(), &form);
    EXPECT_EQ(errors.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown.size(), 1u) << "the warning only at creation";
}
