// No data operation runs inside another: a refresh scans without turning the message pump, and a
// click handled while a record set opens (the only time the pump turns) is refused before it does
// anything. Over a copy of the shared 3,000-record database; run under the sanitizer build too.
#include "DBCtrls/DBImage.h"
#include "DBCtrls/DBNavigator.h"
#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBHooks.h"
#include "platform/db/Field.h"
#include "platform/forms/Dialogs.h"
#include "tests/app/Units_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kMany = QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_many.mdb");
const QString kBusy = QStringLiteral("ADOQuery1: Cannot perform this operation while a dataset is opening.");

int ExportedRows(const QString& db)
{
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return static_cast<int>(p.readAllStandardOutput().count('\n')) - 1;  // less the header
}

// Counts the turns of the message pump and passes them on to the program's own hook.
struct CountingPump : IDataLayerApplication {
    std::shared_ptr<IDataLayerApplication> real = DBApplication();
    int turns = 0;
    QString GetTitle() override { return real->GetTitle(); }
    void ProcessMessages() override
    {
        ++turns;
        real->ProcessMessages();
    }
    void SetTitle(const QString& title) override { real->SetTitle(title); }
};

class ReentryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Init();
        if (!QFile::exists(kMany))
            GTEST_SKIP() << "shared test data not found: " << kMany.toStdString();
        db = dir.filePath(QStringLiteral("db2.mdb"));
        ASSERT_TRUE(QFile::copy(kMany, db));
        QFile(db).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        previousDlg = SetMessageDlgHook([this](const MessageDlgRequest& r) {
            questions << r.text;
            return static_cast<int>(mrOk);
        });
        form = std::make_unique<TForm1>();  // finds no db2.mdb beside the test: a warning
        form->ADOConnection1->SetConnectionString(BuildJetConnectionString(dir.path() + QLatin1Char('/')));
        form->ADOConnection1->Open();
        form->Show();
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
        ASSERT_TRUE(form->ADOQuery1->Active());
        ASSERT_EQ(form->ADOQuery1->RecordCount(), 3000);
        questions.clear();
        // Every action of the bar counts how deep it runs inside another.
        form->DBNavigator1->BeforeAction = [this](QObject*, TNavigateBtn) { maxDepth = std::max(maxDepth, ++depth); };
        form->DBNavigator1->OnClick = [this](QObject*, TNavigateBtn) { --depth; };
    }
    void TearDown() override
    {
        form.reset();
        SetMessageDlgHook(previousDlg);
        ResetHooksToTheProgramsOwn();
    }
    void ResetHooksToTheProgramsOwn()
    {
        if (pump)
            DBApplication() = pump->real;
        pump.reset();
    }
    // A click on a button of the bar, as it arrives from the message queue later on.
    void QueueClick(TNavigateBtn kind)
    {
        QTimer::singleShot(0, form.get(), [this, kind] {
            CallHandlingExceptions([&] { form->DBNavigator1->PerformButton(kind); });
        });
    }

    QTemporaryDir dir;
    QString db;
    QStringList questions;
    MessageDlgHook previousDlg;
    ErrorDisplayRecorder errors;
    std::unique_ptr<TForm1> form;
    std::shared_ptr<CountingPump> pump;
    int depth = 0, maxDepth = 0;
};

}  // namespace

TEST_F(ReentryTest, ADoubleRefreshRunsOneAfterTheOther)
{
    pump = std::make_shared<CountingPump>();
    DBApplication() = pump;
    form->ADOQuery1->MoveBy(9);
    QueueClick(nbRefresh);
    QueueClick(nbNext);
    QueueClick(nbRefresh);
    QApplication::processEvents();
    EXPECT_EQ(pump->turns, 0) << "a refresh never turns the pump";
    EXPECT_EQ(maxDepth, 1) << "no action ran inside another";
    EXPECT_EQ(depth, 0);
    EXPECT_TRUE(errors.shown.empty()) << errors.shown.front().text.toStdString();
    EXPECT_EQ(form->ADOQuery1->RecNo(), 11) << "the move between the refreshes stands";
    form->ADOQuery1->Last();
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 3000);
}

TEST_F(ReentryTest, ClicksHandledWhileARecordSetOpensAreRefusedBeforeTheyDoAnything)
{
    form->ADOQuery1->MoveBy(4);
    // A second record set on the same connection opens while the window's is in use; the clicks
    // waiting in the queue are handled inside its pump's turns.
    TADOQuery other;
    other.SetConnection(form->ADOConnection1);
    other.SetSQL({QStringLiteral("Select * from table1")});
    pump = std::make_shared<CountingPump>();
    DBApplication() = pump;
    for (TNavigateBtn kind : {nbDelete, nbRefresh, nbNext, nbInsert, nbEdit})
        QueueClick(kind);
    QTimer::singleShot(0, form.get(), [this] { CallHandlingExceptions([&] { form->DBImage1DblClick(form->DBImage1); }); });
    other.Open();
    EXPECT_GT(pump->turns, 0);
    ResetHooksToTheProgramsOwn();
    EXPECT_TRUE(other.Active());
    other.Last();
    EXPECT_EQ(other.RecordCount(), 3000);

    ASSERT_EQ(errors.shown.size(), 6u);
    for (const auto& shown : errors.shown)
        EXPECT_EQ(shown.text, kBusy);
    EXPECT_TRUE(questions.isEmpty()) << "no question asked inside the opening";
    EXPECT_EQ(maxDepth, 0) << "no action began";
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(form->ADOQuery1->RecNo(), 5);
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 3000);

    // Once the opening is over the same click works: asked, then deleted.
    other.Close();
    form->DBNavigator1->PerformButton(nbDelete);
    EXPECT_EQ(questions, QStringList{QStringLiteral("Delete record?")});
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 2999);
    form.reset();
    EXPECT_EQ(ExportedRows(db), 2999);
}
