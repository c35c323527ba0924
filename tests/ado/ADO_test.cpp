// The connection string rules, the connection and query components over real Jet files, and the
// record set's writes checked afterwards with mdbtools.
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBHooks.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"

#include "jet/compact/BulkInsert.h"
#include "jet/compact/Compact.h"
#include "jet/Database.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// Exercises the ADO layer from connection string text up to rows changed in a Jet file. Tests on
// real files work on a throwaway DbCopy or a generated ManyRows file, whose folder goes through
// BuildJetConnectionString into MainWindowQuery, which wires connection, query and the ris field
// together as the main window does. Results are read back through ris, and some write tests also
// run Export, so that the file is checked by a reader other than the engine under test. Write
// tests that start from shared data first ask EngineWrites and skip when it says no. The folder
// objects are declared before the queries, so the queries are destroyed first and the files are
// closed before their folder is removed.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Ends in a slash, so relative names such as "generated/db2_jackcess_basic.mdb" are appended as
// they are.
const QString kData = QStringLiteral(PICBASE_TESTDATA "/mdb/");

// A copy of a shared test database in a fresh folder (named folderName inside the temp dir).
struct DbCopy {
    // Deletes the folder and everything in it when the DbCopy goes out of scope, so the copy must
    // outlive each query opened on it.
    QTemporaryDir dir;
    QString folder;
    QString path;
    bool ok = false;
    DbCopy(const QString& source, const QString& folderName = QStringLiteral("db"))
    {
        folder = dir.path() + QLatin1Char('/') + folderName + QLatin1Char('/');
        QDir().mkpath(folder);
        // The copy is named db2.mdb whatever the source was called, because
        // BuildJetConnectionString takes only a folder and appends that name itself.
        path = folder + QStringLiteral("db2.mdb");
        // QFile::copy gives false when the source is missing; the constructor only records this,
        // and REQUIRE_COPY turns it into a skip.
        ok = QFile::copy(kData + source, path);
        // QFile::copy carries the source's permissions over, so a read-only source would give a
        // copy that the write tests could not change.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body itself. Inside a loop it therefore ends the whole test, not just the current round.
#define REQUIRE_COPY(copy)                                                       \
    if (!(copy).ok)                                                              \
    GTEST_SKIP() << "shared test data not found under " << kData.toStdString()

// The query of the main window over a connection to path.
struct MainWindowQuery {
    // Declared before query and source, hence destroyed after them: the query never holds a
    // pointer to a connection that is already gone.
    TADOConnection connection;
    TADOQuery query;
    TBlobField* ris;
    TDataSource source;
    explicit MainWindowQuery(const QString& connectionString)
    {
        // The object names matter: they are the prefix of the error texts the tests compare, as in
        // "ADOQuery1: Field 'ris' not found".
        connection.setObjectName("ADOConnection1");
        connection.SetConnectionString(connectionString);
        connection.SetLoginPrompt(false);
        // Lets a second connection open the same file, which the tests with two queries, a and b,
        // depend on.
        connection.SetMode(TADOConnection::cmShareDenyNone);
        query.setObjectName("ADOQuery1");
        query.SetConnection(&connection);
        query.SetSQL({"Select * from table1"});
        query.SetCursorType(TADOQuery::ctStatic);
        // Adding a field by hand fixes the field list, so Fields() holds ris alone although the
        // table has an ID column too. The name is matched to a column only in Open, so tests may
        // still change it before that.
        ris = new TBlobField(&query);
        ris->setObjectName("ADOQuery1ris");
        ris->SetFieldName("ris");
        query.AddField(ris);
        source.SetDataSet(&query);
    }
};

QString Sha(const QByteArray& b)
{
    // toHex writes lower case; the hashes in ole_sha256.tsv are compared with this as plain text,
    // so the case has to agree.
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// mdb-export's CSV of table1 (id and the length of ris are what the tests look at).
QStringList Export(const QString& path, const QString& table = QStringLiteral("table1"))
{
    QProcess p;
    // Binary columns come out as hex digits, which lets a test search the text for the bytes it
    // wrote.
    p.start("mdb-export", {"-b", "hex", path, table});
    // The result is not checked: if the tool is missing or takes over a minute, the list comes
    // back empty or short and the caller's row count fails instead of the test being skipped.
    p.waitForFinished(60000);
    // The first line is the column header, so a table of 6 rows gives a list of 7.
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Finds out by trying: it inserts a row without values into a copy of its own, so the test's own
// file is untouched. Missing test data also gives false, and the calling test is then skipped for
// that reason too.
bool EngineWrites()
{
    // The engine's write side may not be there yet; its calls then say NotSupported.
    DbCopy copy("generated/db2_jackcess_basic.mdb");
    if (!copy.ok)
        return false;
    try {
        auto db = jet::Database::open(copy.path.toStdString(), {true, {}});
        db->table("table1").insert({});
        return true;
    } catch (const jet::Error&) {
        return false;
    }
}

// ---------------------------------------------------------------- connection strings

TEST(ConnectionString, ParsingRules)
{
    struct Case {
        QString text, name, value;
    };
    // Each row pins one rule: names match without regard to case, blanks around names and values
    // are dropped, a quoted value may hold semicolons, a doubled quote stands for one, and the
    // later of two equal names wins, so "a=1;a=2" gives 2. Only the first equals sign splits a
    // pair, so "pa=ss" stays whole.
    const Case cases[] = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\a b\\db2.mdb", "data source", "C:\\a b\\db2.mdb"},
        {" Provider = X ; User ID = Admin ", "USER ID", "Admin"},
        {"Data Source=\"/a;b/db2.mdb\";x=1", "Data Source", "/a;b/db2.mdb"},
        {"Data Source='/it''s/db2.mdb'", "Data Source", "/it's/db2.mdb"},
        {"Data Source=\"say \"\"hi\"\"\"", "Data Source", "say \"hi\""},
        {"a=1;a=2", "a", "2"},
        {"Jet OLEDB:Database Password=pa=ss", "jet oledb:database password", "pa=ss"},
        {";;a=1;", "a", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TConnectionString::Parse(c.text).Value(c.name), c.value);
    }
    // In turn: a quote never closed, text after the closing quote, a part without an equals sign,
    // and a value without a name. Unlike these, wholly empty parts, as in ";;a=1;", are accepted
    // above.
    for (const char* bad : {"Data Source=\"open", "a=\"x\"y", "novalue;a=1", "=1"})
        EXPECT_THROW(TConnectionString::Parse(bad), EDatabaseError) << bad;
}

TEST(ConnectionString, ProgramFolderGoesInUnquotedUnlessItWouldChangeTheMeaning)
{
    struct Case {
        QString folder, expected;
    };
    // Blanks alone need no quotes. A semicolon brings double quotes, a double quote in the path
    // brings single quotes, and where the path holds both kinds, double quotes are used with the
    // inner one doubled: /a'b"c;/ becomes "/a'b""c;/db2.mdb".
    const Case cases[] = {
        {"/opt/pic base/", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/opt/pic base/db2.mdb"},
        {"", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=db2.mdb"},
        {"/x;Provider=Evil/", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=\"/x;Provider=Evil/db2.mdb\""},
        {"/a\"b/", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source='/a\"b/db2.mdb'"},
        {"/a'b\"c;/", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=\"/a'b\"\"c;/db2.mdb\""},
    };
    for (const Case& c : cases) {
        const QString s = BuildJetConnectionString(c.folder);
        EXPECT_EQ(s, c.expected);
        const TConnectionString parsed = TConnectionString::Parse(s);
        EXPECT_EQ(parsed.Value("Data Source"), c.folder + "db2.mdb");
        EXPECT_EQ(parsed.Value("Provider"), "Microsoft.Jet.OLEDB.4.0");
        // Exactly three pairs show that a folder containing ";Provider=Evil" stayed inside the
        // Data Source value and neither added a pair nor replaced the provider.
        EXPECT_EQ(parsed.Pairs().size(), 3);
    }
    EXPECT_EQ(ProgramFolderOf("/usr/lib/picbase/picbase"), "/usr/lib/picbase/");
    EXPECT_EQ(ProgramFolderOf("picbase"), "");
}

TEST(ADOQuery, OnlySelectStarFromOneTable)
{
    struct Case {
        QString sql, table;
    };
    // The table name keeps the case it was typed in, loses its square brackets, and may be
    // followed by one semicolon; line breaks and tabs count as blanks.
    const Case good[] = {{"Select * from table1", "table1"}, {"SELECT * FROM Table1;", "Table1"},
                         {"  select\n*\tfrom [My Table] ", "My Table"}};
    for (const Case& c : good)
        EXPECT_EQ(TADOQuery::TableOfCommand(c.sql), c.table);
    // A column list, a condition, another verb, a second table and a second statement are each
    // refused rather than partly obeyed.
    for (const char* bad : {"Select id from table1", "Select * from table1 where id=1", "Delete from table1",
                            "Select * from a, b", "select * from table1; drop table x"}) {
        try {
            TADOQuery::TableOfCommand(bad);
            ADD_FAILURE() << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith("Command text not supported")) << e.Message().toStdString();
        }
    }
}

// ---------------------------------------------------------------- opening

TEST(ADOConnection, FailuresToOpen)
{
    DbCopy copy("generated/db2_jackcess_basic.mdb");
    REQUIRE_COPY(copy);
    struct Case {
        const char* name;
        QString cs;
        QString messageStart;
    };
    // Four causes at different stages: no such file, an unknown provider, a text file in place of
    // a database, and a user other than Admin. Only the start of each message is compared.
    const Case cases[] = {
        {"missing file", BuildJetConnectionString(copy.dir.path() + "/nowhere/"), ""},
        {"other provider", "Provider=SQLOLEDB;Data Source=" + copy.path,
         "ADOConnection1: Provider 'SQLOLEDB' cannot be found"},
        {"not a database", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + QStringLiteral(PICBASE_SOURCE_DIR "/CMakeLists.txt"), ""},
        {"other user", "Provider=Microsoft.Jet.OLEDB.4.0;User ID=bob;Data Source=" + copy.path, "Cannot start your application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that one failure cannot influence the next.
        TADOConnection connection;
        connection.setObjectName("ADOConnection1");
        connection.SetConnectionString(c.cs);
        try {
            connection.Open();
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.messageStart)) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().isEmpty());
        }
        EXPECT_FALSE(connection.Connected());
    }
}

TEST(ADOConnection, DatabasePasswordAttribute)
{
    // Opened in place rather than through DbCopy, since this test only opens the file and writes
    // nothing.
    const QString path = kData + "mdbreader/V2000_with-password.mdb";
    if (!QFile::exists(path))
        GTEST_SKIP() << "shared test data not found";
    TADOConnection connection;
    connection.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=" + path);
    EXPECT_THROW(connection.Open(), EOleException);
    // The same object is used again after its failed Open, so this also shows that a failure does
    // not spoil the connection for a corrected string.
    connection.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=" + path +
                                   ";Jet OLEDB:Database Password=password");
    connection.Open();
    EXPECT_TRUE(connection.Connected());
}

TEST(ADOQuery, OpensTheMainWindowTableFromAFolderWithSpacesAndSemicolons)
{
    // The second name contains a semicolon, so the builder has to quote the path for Open to find
    // the file at all.
    for (const QString& folderName : {QStringLiteral("pic base"), QStringLiteral("a;b'c")}) {
        DbCopy copy("generated/db2_jackcess_basic.mdb", folderName);
        REQUIRE_COPY(copy);
        MainWindowQuery q(BuildJetConnectionString(copy.folder));
        q.query.Open();  // opens the connection first
        EXPECT_TRUE(q.connection.Connected());
        // An assertion, not an expectation: the row by row checks below make no sense with another
        // count.
        ASSERT_EQ(q.query.RecordCount(), 6);
        EXPECT_EQ(q.query.Fields().size(), 1);
        // Lengths as stored: 58-byte BMP, NULL, PNG, PNG, BMP, zero-length.
        struct Row {
            bool null;
            int size;
        };
        const Row rows[] = {{false, 58}, {true, 0}, {false, 2798}, {false, 50913}, {false, 30054}, {false, 0}};
        for (const Row& r : rows) {
            // NULL and a zero-length value both have size 0 and differ only in IsNull, so both
            // properties are checked: row 2 is NULL, row 6 is not.
            EXPECT_EQ(q.ris->IsNull(), r.null);
            EXPECT_EQ(q.ris->AsBytes().size(), r.size);
            q.query.Next();
        }
        q.query.First();
        EXPECT_TRUE(q.ris->AsBytes().startsWith("BM"));
        q.query.Open();  // opening an open query does nothing
        EXPECT_EQ(q.query.RecNo(), 1);
    }
}

TEST(ADOQuery, LongValuesMatchTheirHashes)
{
    DbCopy copy("generated/db2_jackcess_edited.mdb");
    REQUIRE_COPY(copy);
    QFile tsv(kData + "ole_sha256.tsv");
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // The size is tested before f[5] is touched, because splitting leaves an empty last line
        // and shorter lines may occur. Field 0 is the file, 3 the column and 5 the hash.
        if (f.size() >= 6 && f[0].endsWith("db2_jackcess_edited.mdb") && f[3] == "ris")
            expected << QString::fromLatin1(f[5]);
    }
    // Without this, a list file that no longer mentions the database would be reported as a
    // puzzling mismatch with the rows read.
    ASSERT_FALSE(expected.isEmpty());
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.Open();
    QStringList seen;
    for (; !q.query.Eof(); q.query.Next())
        seen << (q.ris->IsNull() ? QStringLiteral("NULL") : Sha(q.ris->AsBytes()));
    // Both lists are sorted because the hash file need not follow the record order; duplicates
    // still count, so each value must occur equally often on both sides.
    expected.sort();
    seen.sort();
    EXPECT_EQ(seen, expected);
}

TEST(ADOQuery, OpeningReadsAFirstPieceAndLastTheRest)
{
    DbCopy copy("generated/db2_jackcess_many.mdb");
    REQUIRE_COPY(copy);
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.Open();
    // RecordCount counts the rows read so far, so just after Open it is only known to be positive;
    // Last forces the rest to be read, and then it is 3000.
    EXPECT_GT(q.query.RecordCount(), 0);
    q.query.Last();
    EXPECT_EQ(q.query.RecordCount(), 3000);
    EXPECT_EQ(q.query.RecNo(), 3000);
    // With the hooks' slot emptied (after shut-down) a refresh still reads.
    DBApplication().reset();
    q.query.Refresh();
    ResetDataLayerHooks();
    EXPECT_EQ(q.query.RecNo(), 3000);
}

TEST(ADOQuery, EmptyTable)
{
    DbCopy copy("generated/db2_jackcess_empty.mdb");
    REQUIRE_COPY(copy);
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.Open();
    EXPECT_TRUE(q.query.IsEmpty());
    // With no records the query stands at both ends at once, and reading ris is still allowed and
    // gives NULL.
    EXPECT_TRUE(q.query.Bof());
    EXPECT_TRUE(q.query.Eof());
    EXPECT_TRUE(q.ris->IsNull());
}

TEST(ADOQuery, BindingErrorsLeaveTheQueryClosed)
{
    struct Case {
        const char* file;
        QString sql, field, message;
    };
    // The first table has no column of the wanted name; the second has it, but as a Memo, which a
    // blob field does not accept.
    const Case cases[] = {
        {"jackcess/delTestV2003.mdb", "Select * from [Table]", "ris", "ADOQuery1: Field 'ris' not found"},
        {"mdbtestdata/DateTestDatabase.mdb", "Select * from DateTest", "LongTextCol",
         "ADOQuery1: Type mismatch for field 'LongTextCol', expecting: Blob actual: Memo"},
    };
    for (const Case& c : cases) {
        DbCopy copy(c.file);
        REQUIRE_COPY(copy);
        MainWindowQuery q(BuildJetConnectionString(copy.folder));
        // The SQL and the field name replace those set by MainWindowQuery; this works because
        // nothing is bound until Open.
        q.query.SetSQL({c.sql});
        q.ris->SetFieldName(c.field);
        try {
            q.query.Open();
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_FALSE(q.query.Active());
    }
    // A missing table: the provider's error; the query stays closed and a later try may succeed.
    DbCopy copy("generated/db2_jackcess_basic.mdb");
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.SetSQL({"Select * from nosuch"});
    EXPECT_THROW(q.query.Open(), EOleException);
    EXPECT_FALSE(q.query.Active());
    q.query.SetSQL({"Select * from table1"});
    q.query.Open();
    EXPECT_TRUE(q.query.Active());
}

// ---------------------------------------------------------------- writing

TEST(ADOQueryWrites, InsertEditDeleteCancelRefreshReachTheFile)
{
    if (!EngineWrites())
        GTEST_SKIP() << "the engine's write side is not available yet";
    DbCopy copy("generated/db2_jackcess_basic.mdb");
    REQUIRE_COPY(copy);
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.Open();
    const QByteArray picture("BM-new-picture-bytes");

    q.query.Edit();
    q.ris->SetAsBytes(picture);
    q.query.Post();
    EXPECT_EQ(q.ris->AsBytes(), picture);

    // Record 2 holds NULL in this file, so after Cancel the field must be NULL again and not
    // "dropped".
    q.query.Next();
    q.query.Edit();
    q.ris->SetAsBytes("dropped");
    q.query.Cancel();
    EXPECT_TRUE(q.ris->IsNull());

    q.query.Insert();
    q.ris->SetAsBytes("inserted");
    q.query.Post();
    EXPECT_EQ(q.query.RecordCount(), 7);

    // The last record is still an original one, not the row just inserted: "inserted" is looked
    // for in the file further down and must be there. The count goes 6, 7, 6.
    q.query.Last();
    q.query.Delete();
    EXPECT_EQ(q.query.RecordCount(), 6);
    q.query.Refresh();
    EXPECT_EQ(q.query.RecordCount(), 6);

    const QStringList csv = Export(copy.path);
    // One header line and six rows.
    ASSERT_EQ(csv.size(), 7) << csv.join('\n').toStdString();
    // toHex gives lower case while the export writes upper case, hence toUpper.
    EXPECT_TRUE(csv.join('\n').contains(QString::fromLatin1(picture.toHex().toUpper()))) << csv.join('\n').toStdString();
    EXPECT_TRUE(csv.join('\n').contains(QString::fromLatin1(QByteArray("inserted").toHex().toUpper())));
    EXPECT_FALSE(csv.join('\n').contains(QString::fromLatin1(QByteArray("dropped").toHex().toUpper())));
}

// A long value just posted, in an edited or a new record, is what the record shows, without
// being read back from the file; the file holds it (read anew after a refresh).
TEST(ADOQueryWrites, APostedLongValueIsShownWithoutReadingItBack)
{
    if (!EngineWrites())
        GTEST_SKIP() << "the engine's write side is not available yet";
    for (const bool inserting : {false, true}) {
        SCOPED_TRACE(inserting ? "new record" : "edited record");
        DbCopy copy("generated/db2_jackcess_basic.mdb");
        REQUIRE_COPY(copy);
        MainWindowQuery q(BuildJetConnectionString(copy.folder));
        q.query.Open();
        q.query.Next();
        const int count = q.query.RecordCount();
        QByteArray picture(10000, Qt::Uninitialized);  // a chain of long-value pages
        // Byte i is i * 7 plus 0 or 1, cut to eight bits: when editing, i = 37 gives 259 and so 3.
        // A value with missing or swapped pages would differ, and so do the values of the two
        // rounds.
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = char(i * 7 + inserting);
        if (inserting)
            q.query.Insert();
        else
            q.query.Edit();
        q.ris->SetAsBytes(picture);
        q.query.Post();
        EXPECT_EQ(q.query.RecordCount(), count + (inserting ? 1 : 0));
        const QByteArray shown = q.ris->AsBytes();
        // Compares addresses, not contents: QByteArray shares its buffer between copies, so equal
        // pointers prove that the field still holds the very array that was set. constData is
        // needed because data() on a shared array would make a copy first.
        EXPECT_EQ(shown.constData(), picture.constData()) << "read back from the file";
        q.query.Refresh();
        // After the refresh the bytes come from the file, so here the contents are compared.
        EXPECT_EQ(q.ris->AsBytes(), picture);
    }
}

TEST(ADOQueryWrites, EmptyTableGetsOneRecordFromAFile)
{
    if (!EngineWrites())
        GTEST_SKIP() << "the engine's write side is not available yet";
    DbCopy copy("generated/db2_jackcess_empty.mdb");
    REQUIRE_COPY(copy);
    const QString file = copy.dir.path() + "/pic.bmp";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("BM") + QByteArray(100, '\x7f'));
    // Closing flushes the bytes to disk before LoadFromFile reads them.
    f.close();
    MainWindowQuery q(BuildJetConnectionString(copy.folder));
    q.query.Open();
    q.query.Edit();
    // Edit on an empty table has no record to change, so it starts a new one instead.
    EXPECT_EQ(q.query.State(), dsInsert);
    q.ris->LoadFromFile(file);
    q.query.Post();
    EXPECT_EQ(q.query.RecordCount(), 1);
    // 2 bytes of "BM" plus 100 filler bytes.
    EXPECT_EQ(q.ris->AsBytes().size(), 102);
    EXPECT_EQ(Export(copy.path).size(), 2);
}

TEST(ADOQueryWrites, ChangedBehindOurBackIsRefused)
{
    if (!EngineWrites())
        GTEST_SKIP() << "the engine's write side is not available yet";
    DbCopy copy("generated/db2_jackcess_basic.mdb");
    REQUIRE_COPY(copy);
    MainWindowQuery a(BuildJetConnectionString(copy.folder));
    MainWindowQuery b(BuildJetConnectionString(copy.folder));
    a.query.Open();
    // Both queries must be open before a posts, so that b still holds the old value when it tries
    // to write.
    b.query.Open();
    a.query.Edit();
    a.ris->SetAsBytes("first");
    a.query.Post();
    b.query.Edit();
    b.ris->SetAsBytes("second");
    try {
        b.query.Post();
        ADD_FAILURE() << "posted over a newer row";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Row cannot be located for updating. Some values may have been changed since it was last read.");
    }
    // A refused Post leaves the edit pending, so the caller can still cancel; only after Cancel
    // and Refresh does b show what a wrote.
    EXPECT_EQ(b.query.State(), dsEdit);
    b.query.Cancel();
    b.query.Refresh();
    EXPECT_EQ(b.ris->AsBytes(), "first");
}

// ---------------------------------------------------------------- tables read a piece at a time

// A db2.mdb of its own whose table1 holds `rows` rows, ris of row n (ID n) "picture n" padded to
// 16 bytes: enough rows for many pieces and windows of rows.
struct ManyRows {
    // The order of these members matters: folder is built from dir, and path from folder, as they
    // are initialised in the order of declaration.
    QTemporaryDir dir;
    QString folder = dir.path() + QLatin1Char('/');
    QString path = folder + QStringLiteral("db2.mdb");
    explicit ManyRows(int rows)
    {
        jet::Database::create(path.toStdString());
        auto db = jet::Database::open(path.toStdString(), {true, {}});
        jet::Table& t = db->table("table1");
        int made = 0;
        jet::insertRows(t, [&](std::vector<std::pair<int, jet::Value>>& row) {
            // The comparison uses the value before the increment. With rows = 3 the calls see 0, 1
            // and 2 and make pictures 1 to 3; the fourth sees 3 and returns false, which ends the
            // insert.
            if (made++ == rows)
                return false;
            const QByteArray ris = Picture(made);
            // Only ris is given; the IDs are left to the engine, and the tests rely on them
            // running 1, 2, 3 in step with the pictures.
            row.emplace_back(1, jet::Value::fromBytes(std::vector<uint8_t>(ris.begin(), ris.end())));
            return true;
        });
    }
    // Each ID gives different bytes, so the content alone tells which row is being read. ID 5
    // gives "picture 5", 9 characters, followed by 7 dots.
    static QByteArray Picture(int id) { return QByteArray("picture ").append(QByteArray::number(id)).leftJustified(16, '.'); }
};

// The records from the current one on (Next after Next) are those of IDs fromId, fromId + 1, ...
void ExpectRecords(MainWindowQuery& q, int fromId, int count, const char* where)
{
    // Stops quietly at the end of the table, so a caller that needs the full count must check Eof
    // or RecordCount itself. On success the query is left one record past the last one compared. A
    // failed assertion leaves only this helper, not the test.
    for (int i = 0; i < count && !q.query.Eof(); ++i, q.query.Next())
        ASSERT_EQ(q.ris->AsBytes(), ManyRows::Picture(fromId + i)) << where;
}

TEST(ADOQueryPieces, OpensOnAFirstPieceAndReadsOnAsItMoves)
{
    constexpr int kRows = 20000;
    ManyRows file(kRows);
    MainWindowQuery q(BuildJetConnectionString(file.folder));
    q.query.Open();
    EXPECT_GT(q.query.RecordCount(), 0);
    EXPECT_LT(q.query.RecordCount(), kRows / 2);  // a first piece only
    ExpectRecords(q, 1, kRows, "walking forward");
    EXPECT_TRUE(q.query.Eof());
    EXPECT_EQ(q.query.RecordCount(), kRows);
    // Back across windows, and far jumps each way.
    q.query.MoveBy(-700);
    ExpectRecords(q, kRows - 700, 3, "back from the end");
    for (int step = 0; step < 600; ++step)
        q.query.Prior();
    // The three records checked left the query on 19303, and 600 steps back from there make 18703.
    EXPECT_EQ(q.ris->AsBytes(), ManyRows::Picture(kRows - 700 + 3 - 600));
    // Reopening starts again with a first piece, so Last now has to read the whole rest in one go,
    // without the walk before it.
    q.query.Close();
    q.query.Open();
    q.query.Last();
    EXPECT_EQ(q.query.RecordCount(), kRows);
    EXPECT_EQ(q.query.RecNo(), kRows);
    EXPECT_EQ(q.ris->AsBytes(), ManyRows::Picture(kRows));
    q.query.MoveBy(-(kRows - 1));
    EXPECT_EQ(q.query.RecNo(), 1);
    EXPECT_EQ(q.ris->AsBytes(), ManyRows::Picture(1));
}

// Rows posted here are not read a second time where the read on meets them; rows others insert on
// pages not read yet are seen, rows they delete are gone; a row deleted by another after it was
// read shows empty and cannot be changed; Refresh finds the current record again further on.
TEST(ADOQueryPieces, PostsHereAndElsewhereWhileRowsAreLeftToRead)
{
    if (!EngineWrites())
        GTEST_SKIP() << "the engine's write side is not available yet";
    constexpr int kRows = 20000;
    ManyRows file(kRows);
    MainWindowQuery a(BuildJetConnectionString(file.folder));
    MainWindowQuery b(BuildJetConnectionString(file.folder));
    a.query.Open();
    const int firstPiece = a.query.RecordCount();
    // Makes sure that the last rows are still unread by a; otherwise b's changes at the end would
    // not test what happens while reading on.
    ASSERT_LT(firstPiece, kRows - 100);
    a.query.MoveBy(300);  // the first window of values let go
    b.query.Open();
    b.query.MoveBy(4);  // ID 5, read by a, its values let go there
    b.query.Delete();
    b.query.Last();     // the last ID, not read by a yet
    b.query.Delete();
    b.query.Insert();
    b.ris->SetAsBytes("inserted elsewhere");
    b.query.Post();
    a.query.Insert();
    a.ris->SetAsBytes("inserted here");
    a.query.Post();

    // The row inserted here went in near record 301, so the fifth record is still ID 5.
    a.query.First();
    a.query.MoveBy(4);
    EXPECT_TRUE(a.ris->IsNull());
    a.query.Edit();
    a.ris->SetAsBytes("over a deleted row");
    try {
        a.query.Post();
        ADD_FAILURE() << "posted over a deleted row";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Row cannot be located for updating. Some values may have been changed since it was last read.");
    }
    // Ends the pending edit that the refused Post left behind, before moving on.
    a.query.Cancel();

    a.query.Last();
    // kRows read here (ID 5 among them), the last one gone, one inserted elsewhere and one here
    EXPECT_EQ(a.query.RecordCount(), kRows + 1);
    // Counted by content, so a row read twice, once when posted and again when reading on, would
    // show up as 2.
    QMap<QByteArray, int> seen;
    for (a.query.First(); !a.query.Eof(); a.query.Next())
        ++seen[a.ris->AsBytes()];
    EXPECT_EQ(seen.value("inserted here"), 1);
    EXPECT_EQ(seen.value("inserted elsewhere"), 1);
    EXPECT_EQ(seen.value(ManyRows::Picture(kRows)), 0);
    EXPECT_EQ(seen.value(""), 1);  // ID 5, deleted after it was read
    EXPECT_EQ(Export(file.path).size(), 1 + kRows);  // the header, then kRows rows (two gone, two new)

    a.query.Close();
    a.query.Open();
    // Record 19001, beyond the first piece, so Refresh has to read on until it meets the row
    // again.
    a.query.MoveBy(kRows - 1000);
    // Taken from the query instead of Picture(), because the deleted and inserted rows mean that
    // record numbers and IDs need not agree any more.
    const QByteArray current = a.ris->AsBytes();
    a.query.Refresh();
    EXPECT_EQ(a.ris->AsBytes(), current);
    EXPECT_EQ(a.query.RecNo(), kRows - 1000 + 1);
}

}  // namespace

namespace {

// What the main window's query reads: each record's picture bytes, hashed.
QStringList ReadThroughTheProgramsQuery(const QString& folder)
{
    // Local to the function, so the connection is gone on return and the file is free to be
    // compacted.
    MainWindowQuery q(BuildJetConnectionString(folder));
    q.query.Open();
    QStringList out;
    // Records stay in the order read, and NULL gets a word of its own, since a zero-length value
    // has a hash as well.
    for (q.query.First(); !q.query.Eof(); q.query.Next())
        out << (q.ris->IsNull() ? QStringLiteral("null") : Sha(q.ris->AsBytes()));
    return out;
}

} // namespace

TEST(ADOQuery, ACompactedDatabaseOpensAndReadsAsBefore)
{
    for (const char* file : {"generated/db2_jackcess_edited.mdb", "generated/db2_jackcess_many.mdb"}) {
        DbCopy copy(QString::fromLatin1(file));
        REQUIRE_COPY(copy);
        const QStringList before = ReadThroughTheProgramsQuery(copy.folder);
        jet::compactDatabase(copy.path.toStdString(), "");
        // The lists are compared unsorted: compacting must keep the order of the records as well
        // as their contents.
        EXPECT_EQ(ReadThroughTheProgramsQuery(copy.folder), before) << file;
        // Guards against two empty lists passing as equal.
        EXPECT_FALSE(before.isEmpty());
    }
}
