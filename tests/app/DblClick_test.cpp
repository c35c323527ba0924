// The window's picture command worked as a person does: a double-click on the picture, a file
// chosen (or not) in the real open-picture dialog, and the stored bytes read back with mdbtools.
#include "DBCtrls/DBImage.h"
#include "DBCtrls/DBNavigator.h"
#include "app/PictureView.h"
#include "app/Unit1.h"
#include "app/Units.h"
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/core/Exception.h"
#include "platform/db/Field.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/ExtDlgs.h"
#include "platform/graphics/Picture.h"
#include "tests/app/Units_support.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kMdbTool = QStringLiteral(PICBASE_BIN_DIR "/mdbtool");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

QImage Filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool RunTool(const QString& program, const QStringList& args, const QByteArray& input = {}, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The values of "ris" as mdb-export reads them from the file (a null value reads as empty).
std::vector<QByteArray> StoredValues(const QString& db)
{
    QByteArray csv;
    EXPECT_TRUE(RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")},
                    {}, &csv));
    std::vector<QByteArray> values;
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 1; i < lines.size(); ++i) {  // the first line names the columns
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        const int comma = line.indexOf(',');
        values.push_back(QByteArray::fromHex(line.mid(comma + 1).replace('"', "")));
    }
    return values;
}

// Answers the dialog runs in turn: a file to choose (confirmed), or an empty string to cancel.
class DialogScript {
public:
    DialogScript()
    {
        previous_ = TOpenDialog::SetExecuteHook([this](QFileDialog& dialog) {
            ++runs;
            const QString answer = answers.empty() ? QString() : answers.front();
            if (!answers.empty())
                answers.pop_front();
            if (answer.isEmpty()) {
                dialog.reject();
                return;
            }
            dialog.selectFile(answer);
            static_cast<QDialog&>(dialog).accept();
        });
    }
    ~DialogScript() { TOpenDialog::SetExecuteHook(previous_); }
    std::deque<QString> answers;
    int runs = 0;

private:
    TOpenDialog::ExecuteHook previous_;
};

// Form1 on a database of our own in a temporary folder.
class StoreCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Init();
        if (!QFile::exists(kMdbTool))
            GTEST_SKIP() << "mdbtool is not built";
        db = dir.filePath(QStringLiteral("db2.mdb"));
        ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("create"), db}));
        previousDlgHook = SetMessageDlgHook([this](const MessageDlgRequest& r) {
            messages << r.text;
            return static_cast<int>(mrOk);
        });
    }
    void TearDown() override
    {
        form.reset();
        SetMessageDlgHook(previousDlgHook);
    }

    void Insert(const QByteArray& value)
    {
        ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("insert"), db, QStringLiteral("table1"), QStringLiteral("ris")}, value));
    }
    // Builds the window and points it at our database (its own folder holds no db2.mdb of ours).
    void OpenWindow(bool withDatabase = true)
    {
        form = std::make_unique<TForm1>();
        form->ADOConnection1->Close();
        const QString folder = withDatabase ? dir.path() + QLatin1Char('/') : dir.filePath(QStringLiteral("none/"));
        form->ADOConnection1->SetConnectionString(BuildJetConnectionString(folder));
        CallHandlingExceptions([this] { form->ADOConnection1->Open(); });
        form->Show();
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
    }
    void DoubleClickPicture()
    {
        TDBImage* image = form->DBImage1;
        const QPointF at(20, 20);
        const QPointF global = image->mapToGlobal(at);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(image, &event);
        }
    }
    QSize ShownSize() const
    {
        const TGraphic* g = form->DBImage1->DisplayPicture()->Graphic();
        return g ? QSize(g->Width(), g->Height()) : QSize();
    }

    QTemporaryDir dir;
    QString db;
    QStringList messages;
    MessageDlgHook previousDlgHook;
    ErrorDisplayRecorder errors;
    DialogScript dialog;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(StoreCommandTest, CancelChangesNothing)
{
    Insert(Encoded(Filled(20, 10, qRgb(1, 2, 3)), "BMP"));
    OpenWindow();
    const QByteArray before = ReadAll(db);
    dialog.answers = {QString()};
    DoubleClickPicture();
    EXPECT_EQ(dialog.runs, 1);
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(ShownSize(), QSize(20, 10));
    EXPECT_EQ(ReadAll(db), before);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(StoreCommandTest, EmptyTableGetsOneNewRecordHoldingTheFile)
{
    OpenWindow();
    const QByteArray bmp = Encoded(Filled(64, 48, qRgb(0, 128, 0)), "BMP");
    dialog.answers = {Write(dir.filePath(QStringLiteral("green.bmp")), bmp)};
    DoubleClickPicture();
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 1);
    EXPECT_EQ(form->ADOQuery1ris->AsBytes(), bmp);
    EXPECT_EQ(ShownSize(), QSize(64, 48));
    EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{bmp});
}

TEST_F(StoreCommandTest, NewRecordOfTheNavigatorsInsertIsFilledAndPosted)
{
    const QByteArray first = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(first);
    OpenWindow();
    form->DBNavigator1->PerformButton(nbInsert);
    ASSERT_EQ(form->ADOQuery1->State(), dsInsert);
    const QByteArray jpeg = Encoded(Filled(50, 40, qRgb(200, 100, 0)), "JPG");
    dialog.answers = {Write(dir.filePath(QStringLiteral("orange.jpg")), jpeg)};
    DoubleClickPicture();
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 2);
    EXPECT_EQ(ShownSize(), QSize(50, 40));
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], first);
    EXPECT_EQ(stored[1], jpeg);
}

TEST_F(StoreCommandTest, DialogOffersOnlyShownFormatsAndRefusesAFileThatCannotBeShown)
{
    const QByteArray bmp = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(bmp);
    OpenWindow();
    const std::vector<std::pair<QString, QStringList>> filter = {
        {"All (*.gif;*.jpg;*.jpeg;*.bmp;*.wmf)", {"*.gif", "*.jpg", "*.jpeg", "*.bmp", "*.wmf"}},
        {"GIF Image (*.gif)", {"*.gif"}},
        {"JPEG Image File (*.jpg)", {"*.jpg"}},
        {"JPEG Image File (*.jpeg)", {"*.jpeg"}},
        {"Bitmaps (*.bmp)", {"*.bmp"}},
        {"Metafiles (*.wmf)", {"*.wmf"}},
    };
    EXPECT_EQ(form->OpenPictureDialog1->FilterEntries(), filter);

    QByteArray icon("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
    icon.append(QByteArray(680, '\x7f'));
    const QByteArray emf = QByteArray("\1\0\0\0", 4) + QByteArray(120, '\0');
    const struct {
        QString file;
        QString error;
    } cases[] = {
        {Write(dir.filePath(QStringLiteral("app.ico")), icon), QStringLiteral("Bitmap image is not valid.")},
        {Write(dir.filePath(QStringLiteral("drawing.emf")), emf), QStringLiteral("Bitmap image is not valid.")},
        {Write(dir.filePath(QStringLiteral("typed.png")), Encoded(Filled(8, 8, qRgb(1, 2, 3)), "PNG")),
         QStringLiteral("Bitmap image is not valid.")},
        {Write(dir.filePath(QStringLiteral("cut.jpg")), Encoded(Filled(64, 64, qRgb(1, 2, 3)), "JPG").left(300)),
         QStringLiteral("JPEG error #")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        errors.shown.clear();
        dialog.answers = {c.file};
        DoubleClickPicture();
        // Refused with the reader's error, once; the record keeps its value and its picture.
        ASSERT_EQ(errors.shown.size(), 1u);
        EXPECT_TRUE(errors.shown[0].text.startsWith(c.error)) << errors.shown[0].text.toStdString();
        EXPECT_EQ(ShownSize(), QSize(8, 8));
        EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
        EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{bmp});
    }
}

TEST_F(StoreCommandTest, UndecodableRecordIsReplacedByDoubleClickWithItsErrorShownOnce)
{
    const QByteArray broken("no picture in this record!!!!", 29);
    Insert(broken);
    Insert(broken);
    OpenWindow();
    ASSERT_EQ(errors.shown.size(), 1u);  // shown as the window opened
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("Bitmap image is not valid."));
    EXPECT_FALSE(form->DBImage1->PictureIsLoaded());
    // The navigator followed the record set past the error.
    EXPECT_TRUE(form->DBNavigator1->Button(nbNext)->isEnabled());
    EXPECT_TRUE(form->DBNavigator1->Button(nbInsert)->isEnabled());

    const QByteArray jpeg = Encoded(Filled(50, 40, qRgb(0, 90, 200)), "JPG");
    dialog.answers = {Write(dir.filePath(QStringLiteral("new.jpg")), jpeg)};
    DoubleClickPicture();
    EXPECT_EQ(dialog.runs, 1);
    EXPECT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(ShownSize(), QSize(50, 40));
    EXPECT_EQ(StoredValues(db), (std::vector<QByteArray>{jpeg, broken}));
}

TEST_F(StoreCommandTest, FilesWithNoPictureOrNoEndAreRefusedAtOnceAndTheRecordKeepsItsPicture)
{
    const QByteArray first = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(first);
    OpenWindow();
    const QString fifo = dir.filePath(QStringLiteral("pipe.bmp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString socketPath = dir.filePath(QStringLiteral("s.gif"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const struct {
        QString file;
        QString error;
    } cases[] = {
        {Write(dir.filePath(QStringLiteral("nothing.bmp")), {}),
         QStringLiteral("Cannot store \"%1\": the file is empty.").arg(dir.filePath(QStringLiteral("nothing.bmp")))},
        {Write(dir.filePath(QStringLiteral("start.jpg")), QByteArray("\xFF\xD8", 2)),
         QStringLiteral("Cannot store \"%1\": 2 bytes hold no picture.").arg(dir.filePath(QStringLiteral("start.jpg")))},
        // Opening a named pipe would wait for a writer: refused without opening it.
        {fifo, QStringLiteral("Cannot open file \"%1\". It is a named pipe, not a picture file.").arg(fifo)},
        {socketPath, QStringLiteral("Cannot open file \"%1\". It is a socket, not a picture file.").arg(socketPath)},
        {QStringLiteral("/dev/zero"), QStringLiteral("Cannot open file \"/dev/zero\". It is a device, not a picture file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        errors.shown.clear();
        dialog.answers = {c.file};
        DoubleClickPicture();
        ASSERT_EQ(errors.shown.size(), 1u);
        EXPECT_EQ(errors.shown[0].text, c.error);
        EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
        EXPECT_EQ(ShownSize(), QSize(8, 8));
    }
    ::close(sock);
    // The dialog opens a folder chosen in it; one dropped is refused the same way.
    try {
        form->StorePictureFile(folder);
        ADD_FAILURE() << "a folder was stored";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file \"%1\". It is a folder, not a picture file").arg(folder));
    }
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{first});
}

TEST_F(StoreCommandTest, MissingFileIsReportedAndTheRecordIsLeftAsItWas)
{
    const QByteArray first = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(first);
    OpenWindow();
    const QString missing = dir.filePath(QStringLiteral("typed name.bmp"));
    dialog.answers = {missing};
    DoubleClickPicture();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing));
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(ShownSize(), QSize(8, 8));
    EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{first});
}

TEST_F(StoreCommandTest, FileTooLargeForTheDatabaseIsRefusedBeforeItIsRead)
{
    const QByteArray first = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(first);
    OpenWindow();
    // Sparse: 2.2 GB on disk costs nothing; reading it whole would take that much memory.
    const QString huge = dir.filePath(QStringLiteral("huge.raw"));
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(2'200'000'000));
    f.close();
    dialog.answers = {huge};
    DoubleClickPicture();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("%1 (2200000000 bytes) cannot be stored: %2: the change would make the database larger "
                             "than 2 GB (2,147,479,552 bytes), the most a Jet 4 file can hold.")
                  .arg(huge, db))
        << errors.shown[0].text.toStdString();
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(ShownSize(), QSize(8, 8));
    EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{first});
}

TEST_F(StoreCommandTest, ClosedRecordSetIsReportedWithTheQueryName)
{
    OpenWindow(false);
    errors.shown.clear();
    dialog.answers = {Write(dir.filePath(QStringLiteral("a.bmp")), Encoded(Filled(4, 4, 0), "BMP"))};
    DoubleClickPicture();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("ADOQuery1: Cannot perform this operation on a closed dataset."));
}

// ---------------------------------------------------------------- beyond the picture command

namespace {
void PutBitmapOnClipboard(const QImage& image)
{
    auto* data = new QMimeData;
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
}

void SendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(to, Qt::Key(key), modifiers);
    QApplication::processEvents();
}
}  // namespace

TEST_F(StoreCommandTest, ReadOnlyDatabaseIsNamedBeforeTheDialogOpens)
{
    Insert(Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP"));
    form = std::make_unique<TForm1>();
    form->ADOConnection1->Close();
    form->ADOConnection1->SetMode(TADOConnection::cmRead);
    form->ADOConnection1->SetConnectionString(BuildJetConnectionString(dir.path() + QLatin1Char('/')));
    form->ADOConnection1->Open();
    form->Show();
    QApplication::setActiveWindow(form.get());
    QApplication::processEvents();
    dialog.answers = {Write(dir.filePath(QStringLiteral("a.bmp")), Encoded(Filled(4, 4, 0), "BMP"))};
    DoubleClickPicture();
    EXPECT_EQ(dialog.runs, 0);
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("The database %1 is read-only: no picture can be stored in it.").arg(db));
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
}

TEST_F(StoreCommandTest, ClosingPostsAPastedPicture)
{
    Insert(Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP"));
    OpenWindow();
    const QImage clip = Filled(30, 20, qRgb(200, 10, 10));
    PutBitmapOnClipboard(clip);
    form->DBImage1->PastePictureFromClipboard();
    ASSERT_EQ(form->ADOQuery1->State(), dsEdit);
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(errors.shown.empty());
    const std::vector<QByteArray> stored = StoredValues(db);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QImage::fromData(stored[0], "BMP").convertToFormat(QImage::Format_RGB32), clip);
}

TEST_F(StoreCommandTest, ReplacedDatabaseIsNeverWrittenAndRefreshOpensTheNewOne)
{
    const QByteArray first = Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP");
    Insert(first);
    OpenWindow();
    // Another database put in its place; the old file kept under a second name to look at.
    const QString old = dir.filePath(QStringLiteral("old.mdb"));
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(old).constData()), 0);
    const QString other = dir.filePath(QStringLiteral("other.mdb"));
    ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("create"), other}));
    const QByteArray second = Encoded(Filled(5, 5, qRgb(1, 200, 1)), "BMP");
    ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("insert"), other, QStringLiteral("table1"), QStringLiteral("ris")}, second));
    ASSERT_TRUE(RunTool(kMdbTool, {QStringLiteral("insert"), other, QStringLiteral("table1"), QStringLiteral("ris")}, second));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(db).constData()), 0);
    const QByteArray oldBytes = ReadAll(old), newBytes = ReadAll(db);

    // Every way of writing is refused with the reason, the record left as it was.
    const QString replaced = QStringLiteral("db2.mdb is no longer the database that was opened: the file %1 has been "
                                            "replaced since. Nothing was written into the old one. Refresh opens db2.mdb anew.")
                                 .arg(db);
    dialog.answers = {Write(dir.filePath(QStringLiteral("a.bmp")), Encoded(Filled(4, 4, 0), "BMP"))};
    DoubleClickPicture();
    EXPECT_EQ(dialog.runs, 0);
    PutBitmapOnClipboard(Filled(30, 20, qRgb(200, 10, 10)));
    form->DBImage1->PastePictureFromClipboard();
    CallHandlingExceptions([this] { form->DBNavigator1->PerformButton(nbPost); });
    EXPECT_FALSE(form->close());  // the post refused: the window stays
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(errors.shown.size(), 3u);
    for (const auto& shown : errors.shown)
        EXPECT_EQ(shown.text, replaced);
    EXPECT_EQ(ReadAll(old), oldBytes);
    EXPECT_EQ(ReadAll(db), newBytes);

    // Refresh opens the file now at the path; the edit made on the old one is dropped.
    form->DBNavigator1->PerformButton(nbRefresh);
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(form->ADOQuery1->RecordCount(), 2);
    EXPECT_EQ(form->ADOQuery1ris->AsBytes(), second);
    dialog.answers = {dir.filePath(QStringLiteral("a.bmp"))};
    DoubleClickPicture();
    EXPECT_EQ(errors.shown.size(), 3u);
    EXPECT_EQ(StoredValues(db).size(), 2u);
    EXPECT_EQ(StoredValues(db)[0], Encoded(Filled(4, 4, 0), "BMP"));
    EXPECT_EQ(ReadAll(old), oldBytes);
}

TEST_F(StoreCommandTest, ErrorsNameTheDatabaseAndTheRecordsPosition)
{
    Insert(Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP"));
    Insert(Encoded(Filled(8, 8, qRgb(9, 9, 9)), "BMP"));
    OpenWindow();
    form->ADOQuery1->Next();
    const struct {
        QString text, worded;
    } cases[] = {
        {"ADOQuery1: Cannot modify a read-only dataset",
         QStringLiteral("The database %1 is read-only: the record cannot be changed").arg(db)},
        {"row 207:0 of table table1 no longer exists",
         QStringLiteral("Record 2 of 2 of table1 in %1 no longer exists. Refresh shows the records as they are now").arg(db)},
        {"the value of row 9:3 of table table1 was changed by another user while it was read",
         QStringLiteral("The value of record 2 of 2 of table1 in %1 was changed by another user while it was read. "
                        "Refresh shows the records as they are now")
             .arg(db)},
        // The texts of the record set and of Jet that the user knows stay.
        {"ADOQuery1: Cannot perform this operation on a closed dataset",
         "ADOQuery1: Cannot perform this operation on a closed dataset"},
        {"Row cannot be located for updating. Some values may have been changed since it was last read.",
         "Row cannot be located for updating. Some values may have been changed since it was last read."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form->Worded(c.text), c.worded);
}

TEST_F(StoreCommandTest, FormKeysMoveSaveAndTheFullSizeViewFollows)
{
    const QByteArray a = Encoded(Filled(300, 200, qRgb(200, 0, 0)), "BMP");
    const QByteArray b = Encoded(Filled(40, 30, qRgb(0, 200, 0)), "JPG");
    const QByteArray c = Encoded(Filled(10, 10, qRgb(0, 0, 200)), "BMP");
    Insert(a);
    Insert(b);
    Insert(c);
    OpenWindow();
    QWidget* focus = form->DBImage1;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int recNo;
    } moves[] = {{Qt::Key_PageDown, Qt::NoModifier, 2}, {Qt::Key_PageDown, Qt::NoModifier, 3}, {Qt::Key_PageDown, Qt::NoModifier, 3},
                 {Qt::Key_PageUp, Qt::NoModifier, 2},   {Qt::Key_Home, Qt::ControlModifier, 1}, {Qt::Key_End, Qt::ControlModifier, 3}};
    for (const auto& m : moves) {
        SendKey(focus, m.key, m.modifiers);
        EXPECT_EQ(form->ADOQuery1->RecNo(), m.recNo) << m.key;
    }
    EXPECT_EQ(form->RecordPosition(), QStringLiteral("Record 3 of 3"));

    // Save picture as: the stored bytes, whole.
    const QString saved = dir.filePath(QStringLiteral("saved.bmp"));
    form->SavePictureTo(saved);
    EXPECT_EQ(ReadAll(saved), c);

    // The full-size view: the picture at its own size, the position in its title, its keys.
    form->ADOQuery1->First();
    TPictureView* view = form->ShowFullSize();
    ASSERT_NE(view, nullptr);
    view->resize(200, 150);
    QApplication::processEvents();
    EXPECT_EQ(view->Image().size(), QSize(300, 200));
    EXPECT_TRUE(view->windowTitle().startsWith(QStringLiteral("Record 1 of 3 - 300 x 200, "))) << view->windowTitle().toStdString();
    SendKey(view, Qt::Key_1);
    EXPECT_EQ(view->Zoom(), 1.0);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Record 1 of 3 - 300 x 200, 100%"));
    SendKey(view, Qt::Key_PageDown);
    EXPECT_EQ(form->ADOQuery1->RecNo(), 2);
    EXPECT_EQ(view->Image().size(), QSize(40, 30));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Record 2 of 3 - 40 x 30, 100%"));
    SendKey(view, Qt::Key_F);
    EXPECT_TRUE(view->Fitted());
    // Moved in the main window: the view follows.
    form->ADOQuery1->Last();
    QApplication::processEvents();
    EXPECT_EQ(view->Image().size(), QSize(10, 10));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(StoreCommandTest, DroppedFileIsStoredAsTheDialogsFileAndAnEmptyRecordHasNothingToSave)
{
    OpenWindow();
    EXPECT_THROW(form->SavePictureTo(dir.filePath(QStringLiteral("none.bmp"))), Exception);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.bmp"))));

    const QByteArray jpeg = Encoded(Filled(12, 9, qRgb(5, 5, 250)), "JPG");
    const QString file = Write(dir.filePath(QStringLiteral("dropped.pic")), jpeg);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->DBImage1, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->DBImage1, &drop);
    QApplication::processEvents();
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_EQ(form->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(StoredValues(db), std::vector<QByteArray>{jpeg});
    EXPECT_EQ(form->RecordPosition(), QStringLiteral("Record 1 of 1"));
}
