/*
 * Drives the application's error display and its title, reading results back from an
 * ErrorDisplayRecorder that has to exist before anything is thrown. Exceptions reach the recorder
 * by three routes: a direct ShowException, a throw out of an event delivered by ProcessMessages,
 * and a throw inside CallHandlingExceptions. On each route the message text gains its full stop on
 * the way to the recorder.
 */
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "tests/support/TestApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>

struct FullStopCase {
    const char* text;
    const char* shown;
};

TEST(ErrorDisplay, AddsFullStopOnlyAfterCharactersSortingAfterDot)
{
    // The last character decides, compared with '.' (0x2E). '/' (0x2F), 'c' and the Cyrillic
    // letter sort higher and gain a stop; '-' (0x2D), ',', ')', '!' and the space sort lower and
    // don't. Empty text stays empty.
    const FullStopCase cases[] = {
        {"abc", "abc."},   {"abc.", "abc."}, {"abc!", "abc!"}, {"a/", "a/."},
        {"", ""},          {"x,", "x,"},     {"Done ", "Done "}, {"Ошибка", "Ошибка."},
        {"(ris)", "(ris)"}, {"a-", "a-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageWithFullStop(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

TEST(ErrorDisplay, ShowsExceptionWithTitleAsCaption)
{
    TApplication* app = TestApp();
    ErrorDisplayRecorder rec;
    app->ShowException(EInvalidGraphic(QStringLiteral("Bitmap image is not valid")));
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0].caption, app->Title());
    EXPECT_EQ(rec.shown[0].text, QStringLiteral("Bitmap image is not valid."));
}

namespace {
class Thrower : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            throw EInvalidOperation(QStringLiteral("thrown in a handler"));
        }
        return QObject::event(e);
    }
};
}  // namespace

TEST(ErrorDisplay, ExceptionInEventHandlerIsShownAndTheLoopGoesOn)
{
    TApplication* app = TestApp();
    ErrorDisplayRecorder rec;
    Thrower thrower;
    // Two events, because the second one arriving proves that the first exception did not end the
    // loop. Qt owns posted events, hence the plain new.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    app->ProcessMessages();
    EXPECT_EQ(thrower.handled, 2);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].text, QStringLiteral("thrown in a handler."));

    // A handler run outside an event goes the same way.
    CallHandlingExceptions([] { throw std::runtime_error("plain"); });
    ASSERT_EQ(rec.shown.size(), 3u);
    EXPECT_EQ(rec.shown[2].text, QStringLiteral("plain."));
}

TEST(Application, TitleIsProgramFileNameWithoutExtension)
{
    EXPECT_EQ(TestApp()->Title(), QStringLiteral("forms_tests"));
}
