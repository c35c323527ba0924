#include "app/Unit1.h"

#include "DBCtrls/DBImage.h"
#include "DBCtrls/DBNavigator.h"
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/DataLinkFile.h"
#include "platform/core/Exception.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/ExtDlgs.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

TForm1* Form1 = nullptr;

namespace {
const char* const kDatabaseNotFound = "Похоже база не найдена";
}

TForm1::TForm1(QWidget* owner) : TForm(owner)
{
    InitializeFromDescription(QStringLiteral(":/Unit1.form"));
    InstallHabits();
    if (TApplication* app = Application()) {
        QPointer<TForm1> self(this);
        app->ErrorWording = [self](const QString& text) { return self ? self->Worded(text) : text; };
    }
}

void TForm1::FormCreate(QObject* Sender)
{
    (void)Sender;
    // The database is "db2.mdb" in the program's own folder, found anew at every start, or the one
    // a data link file "db2.udl" beside it names (a server's).
    // (A data link file that cannot be read leaves no string: the stored one is never used.)
    const QString folder = ProgramFolderOf(TApplication::ExeName());
    ADOConnection1->SetConnectionString(QString());
    try {
        ADOConnection1->SetConnectionString(ProgramConnectionString(folder));
        ADOConnection1->Open();
    } catch (...) {
        MessageDlg(QString::fromUtf8(kDatabaseNotFound), TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, 0);
    }
    DBImage1->SetProportional(true);
    OpenPictureDialog1->SetFilter(ShownPictureFilter());
}

void TForm1::FormActivate(QObject* Sender)
{
    (void)Sender;
    try {
        ADOQuery1->Open();
    } catch (...) {
        ShowStorageNotices();
        throw;
    }
    if (!fileKnown_)
        RememberDatabaseFile();
    ShowStorageNotices();
}

void TForm1::RememberDatabaseFile()
{
    // The file the connection opened, known by its device and inode: a file put in its place
    // later has other ones. A server's database has no file here.
    databasePath_.clear();
    fileKnown_ = false;
    if (!ADOConnection1->Connected())
        return;
    const TConnectionString cs = TConnectionString::Parse(ADOConnection1->ConnectionString());
    if (!cs.Value(QStringLiteral("Provider")).startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive))
        return;
    databasePath_ = QFileInfo(cs.Value(QStringLiteral("Data Source"))).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(databasePath_).constData(), &st) != 0)
        return;
    fileDevice_ = st.st_dev;
    fileInode_ = st.st_ino;
    fileKnown_ = true;
}

void TForm1::CheckDatabaseFile() const
{
    if (!fileKnown_)
        return;
    struct stat st {};
    const bool there = ::stat(QFile::encodeName(databasePath_).constData(), &st) == 0;
    if (there && st.st_dev == fileDevice_ && st.st_ino == fileInode_)
        return;
    const QString name = QFileInfo(databasePath_).fileName();
    throw Exception(QStringLiteral("%1 is no longer the database that was opened: the file %2 has been %3 since. "
                                   "Nothing was written into the old one. Refresh opens %1 anew")
                        .arg(name, databasePath_, there ? QStringLiteral("replaced") : QStringLiteral("moved or deleted")));
}

void TForm1::ReopenDatabase()
{
    ADOQuery1->Close();
    ADOConnection1->Close();
    fileKnown_ = false;
    ADOConnection1->Open();
    ADOQuery1->Open();
    RememberDatabaseFile();
    ShowStorageNotices();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    // An edit not yet posted is posted as moving to another record posts it; when that is
    // refused the window stays, with the reason shown, so the user can mend or cancel it.
    if (ADOQuery1 && (ADOQuery1->State() == dsEdit || ADOQuery1->State() == dsInsert)) {
        try {
            ADOQuery1->CheckNotNested();
            ADOQuery1->UpdateRecord();
            if (ADOQuery1->Modified())
                CheckDatabaseFile();
            ADOQuery1->CheckBrowseMode();
        } catch (...) {
            e->ignore();
            if (TApplication* app = Application())
                app->HandleException(std::current_exception());
            return;
        }
    }
    TForm::closeEvent(e);
}

QString TForm1::Worded(const QString& text) const
{
    // The record set's and the engine's words for what the user knows as the database file and
    // the record's position; texts of Jet's own stay as they are.
    QString worded = text;
    const QString readOnly = ADOQuery1->objectName() + QStringLiteral(": Cannot modify a read-only dataset");
    if (worded.startsWith(readOnly))
        worded = QStringLiteral("The database %1 is read-only: the record cannot be changed").arg(DatabaseName()) +
                 worded.mid(readOnly.size());
    static const QRegularExpression row(QStringLiteral("(the value of )?row \\d+:\\d+ of table (\\S+)"));
    const QRegularExpressionMatch m = row.match(worded);
    if (m.hasMatch()) {
        QString record = RecordPosition();
        record = record.isEmpty() ? QStringLiteral("the record") : record.replace(0, 1, record.at(0).toLower());
        const QString who = QStringLiteral("%1%2 of %3 in %4").arg(m.captured(1), record, m.captured(2), DatabaseName());
        worded.replace(m.capturedStart(), m.capturedLength(), who);
        if (!worded.isEmpty())
            worded[0] = worded.at(0).toUpper();
        worded += QStringLiteral(". Refresh shows the records as they are now");
    }
    return worded;
}

QString TForm1::DatabaseName() const
{
    return databasePath_.isEmpty() ? QStringLiteral("the database") : databasePath_;
}

QString TForm1::RecordPosition() const
{
    if (!ADOQuery1 || !ADOQuery1->Active())
        return {};
    const int count = ADOQuery1->RecordCount();
    if (ADOQuery1->State() == dsInsert)
        return QStringLiteral("New record (%1 stored)").arg(count);
    const int at = ADOQuery1->RecNo();
    if (at <= 0 || count <= 0)
        return {};
    return QStringLiteral("Record %1 of %2").arg(at).arg(count);
}

void TForm1::ShowStorageNotices()
{
    // What opening found beside the file (a change another process left unfinished, undone), told
    // once: the next activation finds nothing new.
    const QStringList notices = ADOConnection1->TakeNotices();
    if (!notices.isEmpty())
        MessageDlg(notices.join(QLatin1Char('\n')), TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, 0);
}
