// The navigator bar: glyphs, layout, enabling, actions, the delete question, hold-to-repeat,
// keyboard and hints, over an in-memory record set.
#include "DBCtrls/DBNavigator.h"

#include "platform/db/MemDataSet.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Resources.h"
#include "platform/forms/Timer.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtEndian>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char arg0[] = "dbctrls_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

const char* const kNames[] = {"FIRST", "PRIOR", "NEXT", "LAST", "INSERT", "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"};

TButtonSet EnabledButtons(const TDBNavigator& bar)
{
    TButtonSet s;
    for (int i = 0; i < kNavButtonCount; ++i)
        if (bar.Button(TNavigateBtn(i))->isEnabled())
            s.Include(TNavigateBtn(i));
    return s;
}

std::string Describe(TButtonSet s)
{
    std::string out;
    for (int i = 0; i < kNavButtonCount; ++i)
        if (s.Contains(TNavigateBtn(i)))
            out += std::string(out.empty() ? "" : ",") + kNames[i];
    return "{" + out + "}";
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at)
{
    const Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), which, held, {});
    QApplication::sendEvent(w, &e);
}

void SendKey(QWidget* w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A bar bound to a record set of `rows` records, in a window of its own.
struct NavFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        window = std::make_unique<QWidget>();
        data = new TMemDataSet(window.get());
        data->setObjectName(QStringLiteral("Data"));
        data->AddColumn(QStringLiteral("id"), ftInteger);
        source = new TDataSource(window.get());
        source->SetDataSet(data);
        bar = new TDBNavigator(window.get());
    }
    void Fill(int rows)
    {
        data->Rows().clear();
        for (int i = 1; i <= rows; ++i)
            data->Rows().push_back({QVariant(i)});
    }
    void OpenWith(int rows)
    {
        Fill(rows);
        bar->SetDataSource(source);
        data->Open();
    }

    std::unique_ptr<QWidget> window;
    TMemDataSet* data = nullptr;
    TDataSource* source = nullptr;
    TDBNavigator* bar = nullptr;
};

// ---------------------------------------------------------------- glyphs

TEST(NavigatorGlyphs, AreTwoCellSixteenColourBitmapsOnOlive)
{
    App();
    for (int i = 0; i < kNavButtonCount; ++i) {
        SCOPED_TRACE(kNames[i]);
        QFile file(QStringLiteral(":/bitmaps/DBN_%1.bmp").arg(QLatin1String(kNames[i])));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GE(bytes.size(), 54);
        EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28), 4) << "4 bits per pixel";

        // Found by its lower-case name, as the bar formats it.
        const QImage img = LoadBitmapResource(QStringLiteral("dbn_%1").arg(QLatin1String(kNames[i])).toLower());
        const bool narrow = i == nbPrior || i == nbNext;
        EXPECT_EQ(img.width(), narrow ? 20 : 28);
        EXPECT_EQ(img.height(), 13);
        EXPECT_EQ(img.pixel(0, 12), qRgb(128, 128, 0)) << "olive bottom-left pixel";

        // The enabled cell draws in black (with grey), the disabled one in grey and white only.
        const int cell = img.width() / 2;
        bool enabledBlack = false, disabledBlack = false, disabledWhite = false;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                if (x < cell)
                    enabledBlack |= p == qRgb(0, 0, 0);
                else {
                    disabledBlack |= p == qRgb(0, 0, 0);
                    disabledWhite |= p == qRgb(255, 255, 255);
                }
            }
        EXPECT_TRUE(enabledBlack);
        EXPECT_FALSE(disabledBlack);
        EXPECT_TRUE(disabledWhite);
    }
}

TEST(NavigatorGlyphs, MissingResourceRaisesTheResourceError)
{
    App();
    try {
        LoadBitmapResource(QStringLiteral("dbn_nothing"));
        FAIL() << "no error";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Resource dbn_nothing not found"));
    }
}

TEST_F(NavFixture, ConstructionGivesTenButtonsWithGlyphsAndDefaults)
{
    EXPECT_EQ(bar->width(), 240) << "241 trimmed to a multiple of ten buttons";
    EXPECT_EQ(bar->height(), 25);
    EXPECT_EQ(bar->KeyFocusButton(), nbFirst);
    EXPECT_TRUE(bar->ConfirmDelete());
    EXPECT_FALSE(bar->Flat());
    EXPECT_FALSE(bar->TabStop());
    EXPECT_EQ(bar->VisibleButtons(), TButtonSet::All());
    for (int i = 0; i < kNavButtonCount; ++i) {
        TNavButton* b = bar->Button(TNavigateBtn(i));
        EXPECT_EQ(b->ButtonKind(), i);
        EXPECT_EQ(b->NumGlyphs(), 2);
        EXPECT_FALSE(b->Glyph().isNull());
        EXPECT_EQ(b->RepeatAllowed(), i == nbPrior || i == nbNext);
        EXPECT_TRUE(b->isEnabled()) << "buttons start enabled; the enabling rules run from loading on";
    }
    bar->Loaded();
    EXPECT_EQ(EnabledButtons(*bar), TButtonSet{}) << "loaded without a data source: every button disabled";
    bar->SetFlat(true);
    for (int i = 0; i < kNavButtonCount; ++i)
        EXPECT_TRUE(bar->Button(TNavigateBtn(i))->Flat());
}

// ---------------------------------------------------------------- layout

struct LayoutCase {
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    TButtonSet visible;
    TAlign align;
    int width, height;             // requested
    int wantWidth, wantHeight;     // the bar's size afterwards
    int wantBase;
    std::vector<int> wantWidths;   // the visible buttons' widths, left to right
};

class NavLayout : public NavFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(NavLayout, SizesAndPlacesTheButtons)
{
    const LayoutCase& c = GetParam();
    bar->SetAlign(c.align);
    bar->SetVisibleButtons(c.visible);
    bar->SetBounds(0, 0, c.width, c.height);
    EXPECT_EQ(bar->width(), c.wantWidth);
    EXPECT_EQ(bar->height(), c.wantHeight);
    EXPECT_EQ(bar->BaseButtonWidth(), c.wantBase);
    std::vector<int> widths;
    int x = 0;
    for (int i = 0; i < kNavButtonCount; ++i) {
        const TNavButton* b = bar->Button(TNavigateBtn(i));
        EXPECT_EQ(b->y(), 0);
        EXPECT_EQ(b->height(), bar->height());
        if (c.visible.Contains(TNavigateBtn(i))) {
            EXPECT_EQ(b->x(), x) << kNames[i];
            x += b->width();
            widths.push_back(b->width());
        } else {
            EXPECT_EQ(b->x(), bar->width() + 1) << kNames[i] << " sits outside the bar";
        }
    }
    EXPECT_EQ(widths, c.wantWidths);
    if (!widths.empty()) {
        EXPECT_EQ(x, bar->width()) << "the visible buttons fill the width exactly";
    }
}

const TButtonSet kFour{nbFirst, nbPrior, nbNext, nbLast};

INSTANTIATE_TEST_SUITE_P(
    WorkedLayouts, NavLayout,
    ::testing::Values(
        LayoutCase{"MainWindow", TButtonSet::All(), TAlignEnums::alNone, 240, 25, 240, 25, 24,
                   std::vector<int>(10, 24)},
        LayoutCase{"TrimmedToMultiple", TButtonSet::All(), TAlignEnums::alNone, 245, 25, 240, 25, 24,
                   std::vector<int>(10, 24)},
        LayoutCase{"AlignedSpreadsSpare", TButtonSet::All(), TAlignEnums::alTop, 243, 25, 243, 25, 24,
                   {24, 25, 24, 24, 24, 25, 24, 24, 25, 24}},
        LayoutCase{"FourButtonsGrowToMinimum", kFour, TAlignEnums::alNone, 70, 10, 80, 18, 20, {20, 20, 20, 20}},
        LayoutCase{"NoneVisibleCountsOne", TButtonSet{}, TAlignEnums::alNone, 5, 5, 20, 18, 20, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavFixture, HidingButtonsRearrangesAtTheCurrentSizeAndKeepsTheFocusMark)
{
    SendMouse(bar->Button(nbLast), QEvent::MouseButtonPress, {2, 2});
    SendMouse(bar->Button(nbLast), QEvent::MouseButtonRelease, {2, 2});
    ASSERT_EQ(bar->KeyFocusButton(), nbLast);
    bar->SetVisibleButtons(TButtonSet{nbFirst, nbPrior, nbNext});
    EXPECT_EQ(bar->width(), 240);
    EXPECT_EQ(bar->BaseButtonWidth(), 80);
    EXPECT_EQ(bar->KeyFocusButton(), nbLast) << "the mark stays on the hidden button";
}

// ---------------------------------------------------------------- enabling

struct EnablingCase {
    friend void PrintTo(const EnablingCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int rows;
    std::function<void(NavFixture&)> arrange;
    TButtonSet want;
};

class NavEnabling : public NavFixture, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(NavEnabling, FollowsPositionAndState)
{
    const EnablingCase& c = GetParam();
    Fill(c.rows);
    c.arrange(*this);
    EXPECT_EQ(Describe(EnabledButtons(*bar)), Describe(c.want));
}

const TButtonSet kMovesAndDelete{nbFirst, nbPrior, nbNext, nbLast, nbDelete};

INSTANTIATE_TEST_SUITE_P(
    States, NavEnabling,
    ::testing::Values(
        EnablingCase{"NoDataSource", 3, [](NavFixture& f) { f.data->Open(); f.bar->Loaded(); }, {}},
        EnablingCase{"Closed", 3, [](NavFixture& f) { f.bar->SetDataSource(f.source); }, {}},
        EnablingCase{"OpenEmpty", 0, [](NavFixture& f) { f.OpenWith(0); }, {nbInsert, nbEdit, nbRefresh}},
        EnablingCase{"FirstOfSeveral", 3, [](NavFixture& f) { f.OpenWith(3); },
                     {nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbRefresh}},
        EnablingCase{"Middle", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Next(); },
                     TButtonSet::All().Exclude(nbPost).Exclude(nbCancel)},
        EnablingCase{"Last", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Last(); },
                     {nbFirst, nbPrior, nbInsert, nbDelete, nbEdit, nbRefresh}},
        EnablingCase{"EditingInTheMiddle", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Next(); f.data->Edit(); },
                     TButtonSet(kMovesAndDelete).Include(nbInsert).Include(nbPost).Include(nbCancel).Include(nbRefresh)},
        EnablingCase{"InsertingAtTheFirst", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Insert(); },
                     {nbNext, nbLast, nbInsert, nbDelete, nbPost, nbCancel, nbRefresh}},
        EnablingCase{"ReadOnlyData", 3, [](NavFixture& f) { f.data->ReadOnlyData = true; f.OpenWith(3); f.data->Next(); },
                     {nbFirst, nbPrior, nbNext, nbLast}},
        EnablingCase{"BarDisabled", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Next(); f.bar->SetEnabled(false); }, {}},
        EnablingCase{"BarEnabledAgain", 3,
                     [](NavFixture& f) { f.OpenWith(3); f.bar->SetEnabled(false); f.bar->SetEnabled(true); },
                     {nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbRefresh}},
        EnablingCase{"ClosedAgain", 3, [](NavFixture& f) { f.OpenWith(3); f.data->Close(); }, {}},
        EnablingCase{"DataSourceFreed", 3, [](NavFixture& f) { f.OpenWith(3); delete f.source; f.source = nullptr; }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavFixture, FreedDataSourceIsRemovedFromTheBar)
{
    OpenWith(3);
    delete source;
    source = nullptr;
    EXPECT_EQ(bar->DataSource(), nullptr);
}

// ---------------------------------------------------------------- actions

TEST_F(NavFixture, ButtonsApplyTheirOperations)
{
    OpenWith(4);
    std::vector<std::pair<std::string, TNavigateBtn>> events;
    bar->BeforeAction = [&](QObject* s, TNavigateBtn b) { EXPECT_EQ(s, bar); events.push_back({"before", b}); };
    bar->OnClick = [&](QObject* s, TNavigateBtn b) { EXPECT_EQ(s, bar); events.push_back({"click", b}); };
    struct Step {
        TNavigateBtn kind;
        int recNo;
        TDataSetState state;
    };
    const Step steps[] = {
        {nbNext, 2, dsBrowse}, {nbLast, 4, dsBrowse}, {nbPrior, 3, dsBrowse}, {nbFirst, 1, dsBrowse},
        {nbEdit, 1, dsEdit},   {nbCancel, 1, dsBrowse}, {nbInsert, 0, dsInsert}, {nbCancel, 1, dsBrowse},
        {nbEdit, 1, dsEdit},   {nbPost, 1, dsBrowse},  {nbRefresh, 1, dsBrowse},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(kNames[s.kind]);
        // Through the button itself: a click on release over it.
        TNavButton* b = bar->Button(s.kind);
        ASSERT_TRUE(b->isEnabled());
        SendMouse(b, QEvent::MouseButtonPress, {3, 3});
        SendMouse(b, QEvent::MouseButtonRelease, {3, 3});
        EXPECT_EQ(data->RecNo(), s.recNo);
        EXPECT_EQ(data->State(), s.state);
    }
    ASSERT_EQ(events.size(), 2 * std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(events[2 * i], std::make_pair(std::string("before"), steps[i].kind));
        EXPECT_EQ(events[2 * i + 1], std::make_pair(std::string("click"), steps[i].kind));
    }
}

TEST_F(NavFixture, DeleteAsksFirstAndRaisesOnClickWhateverTheAnswer)
{
    OpenWith(3);
    std::vector<std::string> order;
    std::vector<MessageDlgRequest> asked;
    int answer = mrCancel;
    SetMessageDlgHook([&](const MessageDlgRequest& r) {
        order.push_back("question");
        asked.push_back(r);
        return answer;
    });
    bar->BeforeAction = [&](QObject*, TNavigateBtn b) { EXPECT_EQ(b, nbDelete); order.push_back("before"); };
    bar->OnClick = [&](QObject*, TNavigateBtn b) { EXPECT_EQ(b, nbDelete); order.push_back("click"); };

    bar->PerformButton(nbDelete);  // refused
    EXPECT_EQ(data->RecordCount(), 3);
    answer = mrOk;
    bar->PerformButton(nbDelete);  // accepted
    EXPECT_EQ(data->RecordCount(), 2);
    bar->SetConfirmDelete(false);
    bar->PerformButton(nbDelete);  // no question
    EXPECT_EQ(data->RecordCount(), 1);
    SetMessageDlgHook({});

    EXPECT_EQ(order, (std::vector<std::string>{"before", "question", "click", "before", "question", "click", "before", "click"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Confirm"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Delete record?"));
    EXPECT_EQ(asked[0].type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(asked[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}));
}

TEST_F(NavFixture, ClosedDataSourceRaisesOnlyOnClick)
{
    Fill(3);
    bar->SetDataSource(source);
    int before = 0, clicks = 0;
    bar->BeforeAction = [&](QObject*, TNavigateBtn) { ++before; };
    bar->OnClick = [&](QObject*, TNavigateBtn) { ++clicks; };
    bar->PerformButton(nbNext);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(NavFixture, FailedOperationPropagatesWithoutOnClick)
{
    OpenWith(3);
    data->OnWrite = [] { throw Exception(QStringLiteral("refused")); };
    int clicks = 0;
    bar->OnClick = [&](QObject*, TNavigateBtn) { ++clicks; };
    bar->PerformButton(nbEdit);
    EXPECT_EQ(clicks, 1);
    EXPECT_THROW(bar->PerformButton(nbPost), Exception);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(data->State(), dsEdit);
}

// ---------------------------------------------------------------- hold to repeat

TEST_F(NavFixture, HeldNextRepeatsAfter400ThenEvery100WhileOverTheButton)
{
    OpenWith(10);
    TNavButton* next = bar->Button(nbNext);
    SendMouse(next, QEvent::MouseButtonPress, {3, 3});
    TTimer* timer = next->HoldTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval(), 400);
    EXPECT_TRUE(timer->Running());
    EXPECT_EQ(data->RecNo(), 1) << "no move before the first tick";

    timer->Tick();
    EXPECT_EQ(timer->Interval(), 100);
    EXPECT_EQ(data->RecNo(), 2);
    timer->Tick();
    EXPECT_EQ(data->RecNo(), 3);

    SendMouse(next, QEvent::MouseMove, {200, 3});  // off the button: ticks do nothing
    timer->Tick();
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_TRUE(timer->Running());

    SendMouse(next, QEvent::MouseMove, {3, 3});
    SendMouse(next, QEvent::MouseButtonRelease, {3, 3});
    EXPECT_EQ(data->RecNo(), 4) << "the release over the button clicks once more";
    EXPECT_FALSE(timer->Running());

    SendMouse(next, QEvent::MouseButtonPress, {3, 3});
    EXPECT_EQ(next->HoldTimer(), timer) << "the timer is made once";
    EXPECT_EQ(timer->Interval(), 400);
    SendMouse(next, QEvent::MouseButtonRelease, {3, 3});

    SendMouse(bar->Button(nbLast), QEvent::MouseButtonPress, {3, 3});
    EXPECT_EQ(bar->Button(nbLast)->HoldTimer(), nullptr) << "only prior and next repeat";
    SendMouse(bar->Button(nbLast), QEvent::MouseButtonRelease, {3, 3});
}

TEST_F(NavFixture, ErrorInARepeatedClickStopsTheTimer)
{
    OpenWith(10);
    TNavButton* prior = bar->Button(nbPrior);
    data->Last();
    SendMouse(prior, QEvent::MouseButtonPress, {3, 3});
    bar->BeforeAction = [](QObject*, TNavigateBtn) { throw Exception(QStringLiteral("stop")); };
    EXPECT_THROW(prior->HoldTimer()->Tick(), Exception);
    EXPECT_FALSE(prior->HoldTimer()->Running());
}

TEST_F(NavFixture, HeldRepeatEndsWithThePressWhateverEndsIt)
{
    // Holding Next up to the last record disables the held button: no release will come, so the
    // repeat ends there. A modal box during a hold ends the press too (it gets the release).
    window->show();
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    struct Case {
        const char* name;
        TNavigateBtn held;
        std::function<void()> during;
        int recNoAfter;
    };
    const Case cases[] = {
        {"the last record disables Next", nbNext, [] {}, 3},
        {"a modal box", nbPrior, [&] { box.show(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWith(3);
        if (c.held == nbPrior)
            data->Last();
        TNavButton* button = bar->Button(c.held);
        SendMouse(button, QEvent::MouseButtonPress, {3, 3});
        TTimer* timer = button->HoldTimer();
        timer->Tick();
        c.during();
        for (int i = 0; i < 5 && timer->Running(); ++i)
            timer->Tick();
        EXPECT_EQ(data->RecNo(), c.recNoAfter);
        EXPECT_FALSE(timer->Running()) << "the repeat ended with the press";
        EXPECT_EQ(button->State(), TButtonState::bsUp) << "not drawn pressed";
        EXPECT_FALSE(button->MouseCapture());
        box.hide();
        data->Close();
    }
}

// ---------------------------------------------------------------- keyboard and focus

TEST_F(NavFixture, WithoutTabStopAPressMovesTheMarkButNeverFocuses)
{
    OpenWith(3);
    window->show();
    window->activateWindow();
    SendMouse(bar->Button(nbNext), QEvent::MouseButtonPress, {3, 3});
    SendMouse(bar->Button(nbNext), QEvent::MouseButtonRelease, {3, 3});
    EXPECT_EQ(bar->KeyFocusButton(), nbNext);
    EXPECT_FALSE(bar->hasFocus());
}

TEST_F(NavFixture, KeysMoveTheMarkOverVisibleButtonsAndSpaceClicks)
{
    OpenWith(3);
    bar->SetVisibleButtons(TButtonSet::All().Exclude(nbPrior));
    SendKey(bar, Qt::Key_Left);
    EXPECT_EQ(bar->KeyFocusButton(), nbFirst) << "nothing further left";
    SendKey(bar, Qt::Key_Right);
    EXPECT_EQ(bar->KeyFocusButton(), nbNext) << "hidden prior is skipped";
    SendKey(bar, Qt::Key_Space);
    EXPECT_EQ(data->RecNo(), 2);
    SendKey(bar, Qt::Key_Left);
    EXPECT_EQ(bar->KeyFocusButton(), nbFirst);
    for (int i = 0; i < 12; ++i)
        SendKey(bar, Qt::Key_Right);
    EXPECT_EQ(bar->KeyFocusButton(), nbRefresh);
    // Space on a disabled button does nothing.
    data->Last();
    SendKey(bar, Qt::Key_Left);  // cancel
    SendKey(bar, Qt::Key_Left);  // post
    EXPECT_EQ(bar->KeyFocusButton(), nbPost);
    int clicks = 0;
    bar->OnClick = [&](QObject*, TNavigateBtn) { ++clicks; };
    SendKey(bar, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
}

TEST_F(NavFixture, WithTabStopAPressFocusesTheBar)
{
    OpenWith(3);
    bar->SetTabStop(true);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    if (!window->isActiveWindow())
        GTEST_SKIP() << "this display cannot activate a window";
    SendMouse(bar->Button(nbLast), QEvent::MouseButtonPress, {3, 3});
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_EQ(bar->KeyFocusButton(), nbLast);
    SendMouse(bar->Button(nbLast), QEvent::MouseButtonRelease, {3, 3});
}

// ---------------------------------------------------------------- hints

TEST_F(NavFixture, HintsDefaultsAndCustomLines)
{
    const QStringList defaults = {"First record", "Prior record", "Next record",   "Last record", "Insert record",
                                  "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data"};
    auto hints = [&] {
        QStringList out;
        for (int i = 0; i < kNavButtonCount; ++i)
            out << bar->Button(TNavigateBtn(i))->Hint();
        return out;
    };
    EXPECT_EQ(hints(), defaults);

    bar->SetHints({"a", "", "c"});
    QStringList want = defaults;
    want[0] = "a";
    want[2] = "c";
    EXPECT_EQ(hints(), want);

    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("h%1").arg(i);
    bar->SetHints(twelve);
    EXPECT_EQ(hints(), twelve.mid(0, 10));

    bar->SetHints(defaults);
    EXPECT_TRUE(bar->Hints().isEmpty()) << "a list equal to the defaults is not kept";
    EXPECT_EQ(hints(), defaults);
}

}  // namespace
