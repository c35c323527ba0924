// The main window: shows the picture of the current record of table1 and stores a new one on
// double-click. Its components come from the form description resources/Unit1.form; each
// published member below is filled by the loader with the component of the same name.
#pragma once

#include "platform/forms/Form.h"

#include <QPointer>
#include <QString>
#include <sys/types.h>

class TADOConnection;
class TADOQuery;
class TDBImage;
class TDataSource;
class TOpenPictureDialog;
class TDBNavigator;
class TBlobField;
class TPictureView;
class QMenu;

class TForm1 : public TForm {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/ado/ADOConnection.h")
    Q_MOC_INCLUDE("platform/ado/ADOQuery.h")
    Q_MOC_INCLUDE("DBCtrls/DBImage.h")
    Q_MOC_INCLUDE("DBCtrls/DBNavigator.h")
    Q_MOC_INCLUDE("platform/db/DataSource.h")
    Q_MOC_INCLUDE("platform/db/Field.h")
    Q_MOC_INCLUDE("platform/forms/ExtDlgs.h")
    Q_PROPERTY(TADOConnection* ADOConnection1 MEMBER ADOConnection1)
    Q_PROPERTY(TADOQuery* ADOQuery1 MEMBER ADOQuery1)
    Q_PROPERTY(TDBImage* DBImage1 MEMBER DBImage1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)
    Q_PROPERTY(TOpenPictureDialog* OpenPictureDialog1 MEMBER OpenPictureDialog1)
    Q_PROPERTY(TDBNavigator* DBNavigator1 MEMBER DBNavigator1)
    Q_PROPERTY(TBlobField* ADOQuery1ris MEMBER ADOQuery1ris)

public:
    explicit TForm1(QWidget* owner = nullptr);

    TADOConnection* ADOConnection1 = nullptr;
    TADOQuery* ADOQuery1 = nullptr;
    TDBImage* DBImage1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TOpenPictureDialog* OpenPictureDialog1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TBlobField* ADOQuery1ris = nullptr;

    Q_INVOKABLE void DBImage1DblClick(QObject* Sender);
    Q_INVOKABLE void FormCreate(QObject* Sender);
    Q_INVOKABLE void FormActivate(QObject* Sender);

    // The open-picture dialog's filter: the registered picture formats that can be shown.
    static QString ShownPictureFilter();

    // ---- the picture command and its companions (Unit1Commands.cpp) ----------------------------
    // Stores the picture file in the current record (a new one when the table is empty) and posts
    // it; a file refused (not a regular file, empty, not a picture, no room) or a post refused
    // leaves the record as it was. Errors propagate.
    void StorePictureFile(const QString& fileName);
    // Writes the current record's stored picture, byte for byte, to a file the user chooses.
    void SavePictureAs();
    // Writes the current record's stored bytes to fileName (replaced whole, or left as it was).
    void SavePictureTo(const QString& fileName);
    // The full-size view of the current record's picture (made on first use).
    TPictureView* ShowFullSize();
    TPictureView* PictureView() const;
    // "Record 3 of 7", or empty while the record set is closed or holds no record.
    QString RecordPosition() const;
    // The database as the user knows it: its file's path, or the data link file's server.
    QString DatabaseName() const;
    // An error's text as the user knows its parts: the database file and the record's position.
    QString Worded(const QString& text) const;

    // ---- the database file (Unit1.cpp) ----------------------------------------------------------
    // Raises an error when db2.mdb on disk is no longer the file that was opened (replaced,
    // moved, deleted): nothing is then written into the old one. Refresh opens it anew.
    void CheckDatabaseFile() const;
    // Closes and opens the connection and the record set again on the file now at the path.
    void ReopenDatabase();

protected:
    // Closing posts a change not yet posted, as a move would; a refused post keeps the window.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowStorageNotices();
    void RememberDatabaseFile();
    // Keys, the picture's context menu and drops (Unit1Commands.cpp).
    void InstallHabits();
    void ShowPictureMenu(const QPoint& globalPos);
    // Runs a command from a key, a menu or a drop: errors go to the default error display.
    template <typename F>
    void Command(F&& f);
    // The record set moved by the form's keys: PgUp/PgDn, Ctrl+Home/Ctrl+End.
    void MoveRecord(int how);

    QString databasePath_;  // the Jet file's path; empty for a server
    bool fileKnown_ = false;
    dev_t fileDevice_ = 0;
    ino_t fileInode_ = 0;
    QPointer<TPictureView> pictureView_;
    QString dragFile_;  // the file a drag over the picture brings
};

extern TForm1* Form1;
