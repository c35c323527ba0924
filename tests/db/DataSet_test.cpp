// The record set's state machine, positions, notices (as a recording link hears them), fields and
// errors, over the in-memory record set.
#include "platform/core/Stream.h"
#include "platform/db/DBError.h"
#include "platform/db/DBHooks.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/MemDataSet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(", ").toStdString() << ']';
}

namespace {

// A link that writes down each virtual step it receives.
class RecordingLink : public TDataLink {
public:
    QStringList log;
    std::function<void()> onUpdateData;
    std::function<void(TField*)> onRecordChanged;

protected:
    void ActiveChanged() override { log << QStringLiteral("active=%1").arg(Active()); }
    void CheckBrowseMode() override { log << "check"; }
    void DataSetChanged() override { log << "datasetchanged"; }
    void DataSetScrolled(int d) override { log << QStringLiteral("scrolled %1").arg(d); }
    void EditingChanged() override { log << QStringLiteral("editing=%1").arg(Editing()); }
    void FocusControl(TField** slot) override
    {
        log << "focus";
        if (slot)
            *slot = nullptr;
    }
    void LayoutChanged() override { log << "layout"; }
    void RecordChanged(TField* f) override
    {
        log << (f ? "recordchanged " + f->FieldName() : QStringLiteral("recordchanged"));
        if (onRecordChanged)
            onRecordChanged(f);
    }
    void UpdateData() override
    {
        log << "updatedata";
        if (onUpdateData)
            onUpdateData();
    }
};

struct Fixture : ::testing::Test {
    TMemDataSet data;
    TDataSource source;
    RecordingLink link;
    TBlobField* ris = nullptr;

    void SetUp() override
    {
        data.setObjectName("ADOQuery1");
        data.AddColumn("id", ftAutoInc);
        data.AddColumn("ris", ftBlob);
        data.Columns()[0].ReadOnly = true;
        for (int i = 1; i <= 3; ++i)
            data.Rows().push_back({i, QByteArray("pic") + QByteArray::number(i)});
        ris = new TBlobField(&data);
        ris->SetFieldName("ris");
        data.AddField(ris);
        source.SetDataSet(&data);
        link.SetDataSource(&source);
    }
    QStringList Take() { return std::exchange(link.log, {}); }
    QByteArray Value() { return ris->AsBytes(); }
};

using DataSetNotices = Fixture;

TEST_F(DataSetNotices, OperationsSendNoticesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(TMemDataSet&, TBlobField*)> setup, op;
        QStringList expected;
    };
    const auto none = [](TMemDataSet&, TBlobField*) {};
    const auto edit = [](TMemDataSet& d, TBlobField*) { d.Edit(); };
    const auto editChanged = [](TMemDataSet& d, TBlobField* f) { d.Edit(); f->SetAsBytes("new"); };
    const std::vector<Case> cases = {
        {"next", none, [](TMemDataSet& d, TBlobField*) { d.Next(); }, {"check", "scrolled 1"}},
        {"last", none, [](TMemDataSet& d, TBlobField*) { d.Last(); }, {"check", "datasetchanged"}},
        {"prior at first", none, [](TMemDataSet& d, TBlobField*) { d.Prior(); }, {"check"}},
        {"edit", none, edit, {"check", "editing=1", "recordchanged"}},
        {"field write", edit, [](TMemDataSet&, TBlobField* f) { f->SetAsBytes("x"); },
         {"recordchanged ris"}},
        {"post", editChanged, [](TMemDataSet& d, TBlobField*) { d.Post(); },
         {"updatedata", "check", "editing=0", "datasetchanged"}},
        {"cancel", editChanged, [](TMemDataSet& d, TBlobField*) { d.Cancel(); },
         {"check", "editing=0", "datasetchanged"}},
        {"move while modified posts", editChanged, [](TMemDataSet& d, TBlobField*) { d.Next(); },
         {"check", "updatedata", "updatedata", "check", "editing=0", "datasetchanged", "scrolled 1"}},
        {"move while unmodified cancels", edit, [](TMemDataSet& d, TBlobField*) { d.Next(); },
         {"check", "updatedata", "check", "editing=0", "datasetchanged", "scrolled 1"}},
        {"insert", none, [](TMemDataSet& d, TBlobField*) { d.Insert(); },
         {"check", "editing=1", "datasetchanged"}},
        {"delete", none, [](TMemDataSet& d, TBlobField*) { d.Delete(); }, {"check", "datasetchanged"}},
        {"refresh", none, [](TMemDataSet& d, TBlobField*) { d.Refresh(); }, {"check", "datasetchanged"}},
        {"close", none, [](TMemDataSet& d, TBlobField*) { d.Close(); }, {"active=0"}},
        {"focus", none, [](TMemDataSet&, TBlobField* f) { f->FocusControl(); }, {"focus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Close();
        data.Rows().resize(3);
        Take();
        data.Open();
        const QStringList opened = Take();
        EXPECT_EQ(opened, (QStringList{"active=1"}));
        c.setup(data, ris);
        Take();
        c.op(data, ris);
        EXPECT_EQ(Take(), c.expected);
    }
}

TEST_F(DataSetNotices, StateNoticesReachNonVisualLinksFirst)
{
    QStringList order;
    struct Named : TDataLink {
        QStringList* order = nullptr;
        QString name;
        void ActiveChanged() override { *order << name; }
    };
    Named visual, plain;
    visual.order = plain.order = &order;
    visual.name = "visual";
    plain.name = "plain";
    visual.SetVisualControl(true);
    visual.SetDataSource(&source);
    plain.SetDataSource(&source);
    data.Open();
    EXPECT_EQ(order, (QStringList{"plain", "visual"}));
}

TEST_F(DataSetNotices, DisabledControlsSendOnlyOpenCloseThenOneChange)
{
    struct Disabled : RecordingLink {
        void DataEvent(TDataEvent e, const TDataEventInfo& info) override
        {
            RecordingLink::DataEvent(e, info);
            if (e == deDisabledStateChange)
                log << QStringLiteral("disabled %1").arg(info.Flag);
        }
    } dlink;
    dlink.SetDataSource(&source);
    data.DisableControls();
    data.Open();
    data.Next();
    data.Close();
    data.Open();
    EXPECT_EQ(dlink.log, (QStringList{"disabled 1", "disabled 0", "disabled 1"}));
    dlink.log.clear();
    data.EnableControls();
    // Opened while disabled: the state notice makes the link active; no data-set change follows.
    EXPECT_EQ(dlink.log, QStringList{"active=1"});
    dlink.log.clear();
    data.DisableControls();
    data.Next();
    data.EnableControls();
    EXPECT_EQ(dlink.log, QStringList{"datasetchanged"});
}

TEST_F(DataSetNotices, LinkUpdateStepClearsItsFlagOnError)
{
    data.Open();
    data.Edit();
    link.onUpdateData = [&] {
        EXPECT_TRUE(link.Updating());
        throw EDatabaseError("boom");
    };
    EXPECT_THROW(data.Post(), EDatabaseError);
    EXPECT_FALSE(link.Updating());
    EXPECT_EQ(data.State(), dsEdit);
}

using DataSetMoves = Fixture;

TEST_F(DataSetMoves, FlagsFollowTheCursor)
{
    data.Open();
    EXPECT_TRUE(data.Bof());
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(Value(), "pic1");
    data.Next();
    EXPECT_FALSE(data.Bof());
    EXPECT_EQ(Value(), "pic2");
    EXPECT_EQ(data.MoveBy(5), 1);
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(Value(), "pic3");
    data.First();
    EXPECT_TRUE(data.Bof());
    EXPECT_EQ(data.RecNo(), 1);
    data.Last();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(data.RecNo(), 3);
}

TEST_F(DataSetMoves, EmptyRecordSetHasNoCurrentRecord)
{
    data.Rows().clear();
    data.Open();
    EXPECT_TRUE(data.Bof());
    EXPECT_TRUE(data.Eof());
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_TRUE(ris->IsNull());
    data.Next();
    EXPECT_THROW(data.Delete(), EDatabaseError);
    // Editing an empty record set starts a new record.
    data.Edit();
    EXPECT_EQ(data.State(), dsInsert);
    ris->SetAsBytes("first");
    data.Post();
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(Value(), "first");
    EXPECT_EQ(data.State(), dsBrowse);
}

TEST_F(DataSetMoves, OnlyTheCurrentLongValueIsFetchedAndKept)
{
    data.Open();
    EXPECT_EQ(data.LongFetches, 0);
    Value();
    Value();
    EXPECT_EQ(data.LongFetches, 1);
    data.Next();
    data.Prior();
    Value();
    EXPECT_EQ(data.LongFetches, 2);
}

using DataSetEditing = Fixture;

TEST_F(DataSetEditing, InsertPostCancelDelete)
{
    data.Open();
    data.Next();
    data.Insert();
    EXPECT_TRUE(ris->IsNull());
    ris->SetAsBytes("new");
    data.Post();
    EXPECT_EQ(data.RecordCount(), 4);
    EXPECT_EQ(data.RecNo(), 2);
    EXPECT_EQ(data.Rows()[1][1].toByteArray(), "new");

    data.Edit();
    ris->SetAsBytes("changed");
    data.Cancel();
    EXPECT_EQ(Value(), "new");

    data.Insert();
    data.Cancel();
    EXPECT_EQ(data.RecordCount(), 4);
    EXPECT_EQ(Value(), "new");

    data.Delete();
    EXPECT_EQ(data.RecordCount(), 3);
    EXPECT_EQ(Value(), "pic2");
    data.Last();
    data.Delete();
    EXPECT_EQ(Value(), "pic2");  // the last record went; the new last one is current
}

TEST_F(DataSetEditing, FailedPostStaysInEditWithTheValue)
{
    data.Open();
    data.Edit();
    ris->SetAsBytes("kept");
    data.OnWrite = [] { throw EDatabaseError("Row cannot be located for updating."); };
    EXPECT_THROW(data.Post(), EDatabaseError);
    EXPECT_EQ(data.State(), dsEdit);
    EXPECT_EQ(Value(), "kept");
    data.OnWrite = nullptr;
    data.Post();
    EXPECT_EQ(data.Rows()[0][1].toByteArray(), "kept");
}

TEST_F(DataSetEditing, BlobNullTestCountsAnEditedEmptyValueAsNull)
{
    data.Rows()[1][1] = QByteArray("");  // stored empty, not null
    data.Open();
    data.Next();
    EXPECT_FALSE(ris->IsNull());
    data.Edit();
    ris->SetAsBytes(QByteArray());
    EXPECT_TRUE(ris->IsNull());
    EXPECT_TRUE(ris->Modified());
}

TEST_F(DataSetEditing, ErrorsNameTheRecordSet)
{
    struct Case {
        const char* name;
        std::function<void()> op;
        QString message;
    };
    const std::vector<Case> cases = {
        {"edit closed", [&] { data.Edit(); }, "ADOQuery1: Cannot perform this operation on a closed dataset"},
        {"next closed", [&] { data.Next(); }, "ADOQuery1: Cannot perform this operation on a closed dataset"},
        {"lookup", [&] { data.FieldByName("nope"); }, "ADOQuery1: Field 'nope' not found"},
        {"write in browse", [&] { data.Open(); ris->SetAsBytes("x"); }, "ADOQuery1: Dataset not in edit or insert mode"},
        {"delete empty", [&] { data.Rows().clear(); data.Open(); data.Delete(); }, "ADOQuery1: Cannot perform this operation on an empty dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Close();
        try {
            c.op();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(DataSetEditing, PersistentFieldBindingChecksNameAndType)
{
    ris->SetFieldName("picture");
    try {
        data.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "ADOQuery1: Field 'picture' not found");
    }
    EXPECT_FALSE(data.Active());
    ris->SetFieldName("id");
    try {
        data.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "ADOQuery1: Type mismatch for field 'id', expecting: Blob actual: AutoInc");
    }
    EXPECT_FALSE(data.Active());
}

TEST_F(DataSetEditing, DefaultFieldsWhenNoneIsPersistent)
{
    data.RemoveField(ris);
    data.Open();
    ASSERT_EQ(data.Fields().size(), 2);
    EXPECT_EQ(data.FieldByName("ID")->Value().toInt(), 1);
    EXPECT_FALSE(data.FieldByName("id")->CanModify());  // AutoNumber
    EXPECT_TRUE(data.FieldByName("ris")->IsBlob());
    data.Close();
    EXPECT_TRUE(data.Fields().isEmpty());
}

// Loading from a stream or from bytes already read (shared, not copied).
TEST_F(DataSetEditing, BlobStreamNoticeErrorIsReportedAndTheWriteStands)
{
    for (const bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "bytes" : "stream");
        data.Close();
        QStringList reported;
        SetDBErrorReporter([&](const std::exception& e) { reported << QString::fromUtf8(e.what()); });
        data.Open();
        data.Edit();
        link.onRecordChanged = [](TField* f) {
            if (f)
                throw EInvalidGraphic("Bitmap image is not valid");
        };
        const QByteArray icon = fromBytes ? QByteArray("ICONBYTES") : QByteArray("ICONDATA");
        if (fromBytes) {
            ris->LoadFromBytes(icon);
            EXPECT_EQ(ris->AsBytes().constData(), icon.constData()) << "copied";
        } else {
            TMemoryStream file(icon);
            ris->LoadFromStream(file);
        }
        SetDBErrorReporter({});
        EXPECT_EQ(reported, QStringList{"Bitmap image is not valid"});
        EXPECT_EQ(Value(), icon);
        link.onRecordChanged = nullptr;
        data.Post();
        EXPECT_EQ(data.Rows()[0][1].toByteArray(), icon);
    }
}

TEST_F(DataSetEditing, LoadFromMissingFileLeavesTheValue)
{
    data.Open();
    data.Edit();
    try {
        ris->LoadFromFile("/nonexistent/x.bmp");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot open file \"/nonexistent/x.bmp\". ")) << e.Message().toStdString();
    }
    EXPECT_EQ(data.State(), dsEdit);
    EXPECT_EQ(Value(), "pic1");
}

TEST_F(DataSetEditing, SourceFailingPartWayLeavesTheValue)
{
    // A file that promises more bytes than it gives (shrunk while read, a read error).
    struct ShortStream : TMemoryStream {
        ShortStream() : TMemoryStream(QByteArray(100, 'x')) {}
        qint64 Read(void* buffer, qint64 count) override { return TMemoryStream::Read(buffer, std::min<qint64>(count, 40)); }
    };
    data.Open();
    data.Edit();
    ShortStream file;
    EXPECT_THROW(ris->LoadFromStream(file), EReadError);
    EXPECT_EQ(Value(), "pic1");
    EXPECT_FALSE(data.Modified());
    data.Post();
    EXPECT_EQ(data.Rows()[0][1].toByteArray(), "pic1");
}

TEST_F(DataSetEditing, OperationsStartedInsideAnOpeningsMessagePumpAreRefused)
{
    // A handler that runs while another record set opens (inside the pump's turn) tries every
    // operation a user can start; each is refused and nothing changes.
    struct Pump : TDefaultDataLayerHooks {
        std::function<void()> handler;
        void ProcessMessages() override { handler(); }
    };
    auto pump = std::make_shared<Pump>();
    data.Open();
    data.Next();
    TMemDataSet other;
    other.setObjectName("Other");
    const std::vector<std::function<void()>> operations = {
        [&] { data.First(); }, [&] { data.Last(); },   [&] { data.Next(); },    [&] { data.Prior(); },
        [&] { data.Insert(); }, [&] { data.Edit(); },  [&] { data.Delete(); },  [&] { data.Refresh(); },
        [&] { data.Post(); },  [&] { other.Open(); },
    };
    QStringList refused;
    pump->handler = [&] {
        for (const auto& op : operations) {
            try {
                op();
            } catch (const EDatabaseError& e) {
                refused << e.Message();
            }
        }
    };
    DBApplication() = pump;
    ProcessMessagesWhileOpening();
    ResetDataLayerHooks();
    ASSERT_EQ(refused.size(), static_cast<qsizetype>(operations.size()));
    EXPECT_EQ(refused.front(), "ADOQuery1: Cannot perform this operation while a dataset is opening");
    EXPECT_EQ(refused.back(), "Other: Cannot perform this operation while a dataset is opening");
    EXPECT_EQ(data.RecNo(), 2);
    EXPECT_EQ(data.RecordCount(), 3);
    EXPECT_EQ(data.State(), dsBrowse);
    EXPECT_FALSE(other.Active());
    EXPECT_FALSE(MessagePumpRunning());
    // After the turn the same operations work again.
    data.Last();
    EXPECT_EQ(data.RecNo(), 3);
}

// A record set reading its rows a piece at a time (three rows a piece here, as a large table's
// are read): moves read on exactly as far as they need, and the flags and positions are those of
// a record set holding every row.
struct DataSetPieces : Fixture {
    void Rows(int n)
    {
        data.Rows().clear();
        for (int i = 1; i <= n; ++i)
            data.Rows().push_back({i, QByteArray("pic") + QByteArray::number(i)});
        data.PieceRows = 3;
    }
};

TEST_F(DataSetPieces, MovesReadOnAsFarAsTheyGo)
{
    struct Step {
        const char* what;
        std::function<void(TDataSet&)> move;
        int recNo, read;  // the current record and the rows read after the step
        bool bof, eof;
    };
    const Step steps[] = {
        {"open", [](TDataSet&) {}, 1, 3, true, false},
        {"within the first piece", [](TDataSet& d) { d.MoveBy(2); }, 3, 3, false, false},
        {"one past it", [](TDataSet& d) { d.Next(); }, 4, 6, false, false},
        {"far past", [](TDataSet& d) { d.MoveBy(4); }, 8, 9, false, false},
        {"back", [](TDataSet& d) { d.MoveBy(-6); }, 2, 9, false, false},
        {"beyond the end", [](TDataSet& d) { d.MoveBy(50); }, 10, 10, false, true},
        {"first", [](TDataSet& d) { d.First(); }, 1, 10, true, false},
    };
    Rows(10);
    data.Open();
    for (const Step& step : steps) {
        step.move(data);
        EXPECT_EQ(data.RecNo(), step.recNo) << step.what;
        EXPECT_EQ(data.RecordCount(), step.read) << step.what;
        EXPECT_EQ(data.Bof(), step.bof) << step.what;
        EXPECT_EQ(data.Eof(), step.eof) << step.what;
        EXPECT_EQ(Value(), QByteArray("pic") + QByteArray::number(step.recNo)) << step.what;
    }
}

TEST_F(DataSetPieces, LastReadsEveryRowAndTheEndOfAPieceIsNotTheEnd)
{
    Rows(9);  // the last piece ends exactly at the last row
    data.Open();
    data.Last();
    EXPECT_EQ(data.RecordCount(), 9);
    EXPECT_EQ(data.RecNo(), 9);
    EXPECT_TRUE(data.Eof());
    data.Close();
    data.Open();
    data.MoveBy(2);
    data.Next();  // the end of the rows read: the next piece, not the end of the table
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(Value(), "pic4");
    data.MoveBy(5);
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(data.RecNo(), 9);
}

TEST_F(DataSetPieces, DeletingTheLastRowReadBringsUpTheNextAndRefreshReadsOnToTheCurrent)
{
    Rows(7);
    data.Open();
    data.MoveBy(2);
    data.Delete();
    EXPECT_EQ(data.RecNo(), 3);
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(Value(), "pic4");
    data.MoveBy(2);  // pic6
    data.Refresh();  // reads anew: a first piece, then on as far as the current record
    EXPECT_EQ(data.RecNo(), 5);
    EXPECT_EQ(Value(), "pic6");
    EXPECT_EQ(data.RecordCount(), 6);
    // An empty table read in pieces is empty at once.
    data.Close();
    Rows(0);
    data.Open();
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_TRUE(data.Eof());
}

TEST_F(DataSetPieces, TheRestIsReadWhileIdleButNeverInsideAModalLoopOrAnOpeningsTurn)
{
    static char name[] = "db_tests";
    char* argv[] = {name, nullptr};
    int argc = 1;
    QCoreApplication app(argc, argv);
    Rows(30);
    QEventLoop loop;  // the application's own loop
    int readInNestedLoop = -1, readInOpeningsTurn = -1;
    QTimer::singleShot(0, &loop, [&] {
        data.Open();
        // A modal loop inside this handler: its turns read nothing on.
        QEventLoop modal;
        QTimer::singleShot(60, &modal, &QEventLoop::quit);
        modal.exec();
        readInNestedLoop = data.RecordCount();
        // Nor does an opening's turn of the message pump.
        struct Pump : TDefaultDataLayerHooks {
            void ProcessMessages() override
            {
                QElapsedTimer t;
                t.start();
                while (t.elapsed() < 60)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        };
        DBApplication() = std::make_shared<Pump>();
        ProcessMessagesWhileOpening();
        ResetDataLayerHooks();
        readInOpeningsTurn = data.RecordCount();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (readInOpeningsTurn >= 0 && data.RecordCount() == 30)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(readInNestedLoop, 3);
    EXPECT_EQ(readInOpeningsTurn, 3);
    EXPECT_EQ(data.RecordCount(), 30);  // then read in the application's own loop
    EXPECT_EQ(data.RecNo(), 1);
    data.Close();
}

TEST(DataSource, AutoEditAndReadOnlyLinks)
{
    TMemDataSet data;
    data.AddColumn("ris", ftBlob);
    data.Rows().push_back({QByteArray("a")});
    TDataSource source;
    source.SetDataSet(&data);
    RecordingLink link;
    link.SetDataSource(&source);
    data.Open();
    link.SetReadOnly(true);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(data.State(), dsBrowse);
    link.SetReadOnly(false);
    source.SetAutoEdit(false);
    EXPECT_FALSE(link.Edit());
    source.SetAutoEdit(true);
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(data.State(), dsEdit);
}

TEST(DataSource, FreeingEitherSideDetaches)
{
    auto data = std::make_unique<TMemDataSet>();
    data->AddColumn("ris", ftBlob);
    auto source = std::make_unique<TDataSource>();
    source->SetDataSet(data.get());
    RecordingLink link;
    link.SetDataSource(source.get());
    data->Open();
    EXPECT_TRUE(link.Active());
    data.reset();
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(source->DataSet(), nullptr);
    source.reset();
    EXPECT_EQ(link.DataSource(), nullptr);
}

TEST(DBHooks, DefaultObjectRemembersWhatItIsGiven)
{
    ResetDataLayerHooks();
    DBApplication()->SetTitle("t");
    EXPECT_EQ(DBApplication()->GetTitle(), "t");
    DBScreen()->SetCursor(TDBScreenCursor::dcrSQLWait);
    EXPECT_EQ(DBScreen()->GetCursor(), TDBScreenCursor::dcrSQLWait);
    DBApplication()->ProcessMessages();
}

}  // namespace
