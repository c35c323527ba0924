// The window's picture command, a double-click on the picture storing a picture file chosen by
// the user in the current record (a new record when the table is empty), and what people bring
// to such a window beside it: the form's keys (PgUp/PgDn, Ctrl+Home/Ctrl+End, Ctrl+S), the
// picture's context menu, a picture file dropped onto the picture, the full-size view, and the
// record's position in the picture's tooltip.
#include "app/Unit1.h"

#include "DBCtrls/DBImage.h"
#include "DBCtrls/DBNavigator.h"
#include "DBCtrls/FieldDataLink.h"
#include "app/PictureView.h"
#include "platform/ado/ADOConnection.h"  // ADOQuery.h needs the complete connection class
#include "platform/ado/ADOQuery.h"
#include "platform/core/CoreConsts.h"
#include "platform/core/Exception.h"
#include "platform/core/Stream.h"
#include "platform/db/DataSet.h"
#include "platform/db/Field.h"
#include "platform/forms/Application.h"
#include "platform/forms/Clipboard.h"
#include "platform/forms/ExtDlgs.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/GraphicsConsts.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PictureFormats.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QSaveFile>
#include <QShortcut>
#include <QStringList>
#include <QToolTip>
#include <QUrl>
#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString KindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

[[noreturn]] void CannotOpen(const QString& fileName, const QString& why)
{
    throw EFOpenError(QString::fromLatin1(CoreConsts::SFOpenErrorEx).arg(fileName, why));
}

[[noreturn]] void NotRegular(const QString& fileName, mode_t mode)
{
    CannotOpen(fileName, QStringLiteral("It is %1, not a picture file").arg(KindOfFile(mode)));
}

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// Reads a chosen file whole. Only a regular file is read: a named pipe, a device, a folder or a
// socket is refused before it is opened (opening a pipe would wait for a writer, and reading a
// device need never end), and the file opened is checked again, without waiting, in case another
// took its place. A file with no room in the database is refused by its size before it is read.
QByteArray ReadPictureFile(TADOQuery& query, TBlobField& field, const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        CannotOpen(fileName, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        NotRegular(fileName, st.st_mode);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        CannotOpen(fileName, SystemErrorText(errno));
    const Descriptor closer{fd};
    if (::fstat(fd, &st) != 0)
        CannotOpen(fileName, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        NotRegular(fileName, st.st_mode);
    query.CheckRoomForValue(&field, static_cast<quint64>(std::max<off_t>(st.st_size, 0)), fileName);
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(have + 65536);  // the file grew since it was measured
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, SystemErrorText(errno)));
        if (n == 0)
            break;
        have += n;
    }
    bytes.resize(have);
    query.CheckRoomForValue(&field, static_cast<quint64>(have), fileName);
    return bytes;
}

// The extension a stored picture's first bytes call for.
QString ExtensionOf(const QByteArray& bytes)
{
    if (bytes.startsWith("GIF"))
        return QStringLiteral("gif");
    if (bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("EXI"))
        return QStringLiteral("jpg");
    if (bytes.startsWith("\xD7\xCD\xC6"))
        return QStringLiteral("wmf");
    return QStringLiteral("bmp");
}

}  // namespace

QString TForm1::ShownPictureFilter()
{
    // The registered formats the picture control can show, newest first, led by "All"; the
    // formats that are only named (icons, enhanced metafiles) would be stored and never shown.
    QStringList entries, all;
    const auto& formats = TPictureFormats::Formats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (!it->Create)
            continue;
        const QString pattern = QStringLiteral("*.") + it->Extension;
        entries << QStringLiteral("%1 (%2)|%2").arg(it->Description, pattern);
        all << pattern;
    }
    if (all.size() > 1)
        entries.prepend(QStringLiteral("%1 (%2)|%2").arg(QString::fromLatin1(GraphicsConsts::SAllFilter), all.join(u';')));
    return entries.join(u'|');
}

void TForm1::DBImage1DblClick(QObject* Sender)
{
    (void)Sender;
    ADOQuery1->CheckNotNested();  // never a dialog inside an opening record set's scan
    // What would refuse the store is said before a file is chosen.
    ADOQuery1->CheckActive();
    if (!ADOQuery1->CanModify())
        throw Exception(QStringLiteral("The database %1 is read-only: no picture can be stored in it").arg(DatabaseName()));
    CheckDatabaseFile();
    if (!OpenPictureDialog1->Execute())
        return;
    StorePictureFile(OpenPictureDialog1->FileName());
}

void TForm1::StorePictureFile(const QString& fileName)
{
    ADOQuery1->CheckNotNested();
    ADOQuery1->CheckActive();
    CheckDatabaseFile();
    // The file is read before the record is touched: a file refused leaves it as it was.
    const QByteArray bytes = ReadPictureFile(*ADOQuery1, *ADOQuery1ris, fileName);
    if (bytes.size() <= 3)  // the least that could name a picture's format
        throw EInvalidGraphic(bytes.isEmpty() ? QStringLiteral("Cannot store \"%1\": the file is empty").arg(fileName)
                                              : QStringLiteral("Cannot store \"%1\": %2 bytes hold no picture")
                                                    .arg(fileName)
                                                    .arg(bytes.size()));
    const bool entered = ADOQuery1->State() == dsBrowse;
    ADOQuery1->Edit();
    try {
        // Decoded once, as the picture control shows it: a file the control cannot show is
        // refused before it is stored. The field is loaded with the bytes as read.
        DBImage1->StorePicture(bytes, [&] { ADOQuery1ris->LoadFromBytes(bytes); });
        ADOQuery1->Post();
    } catch (...) {
        // Nothing was changed before this store: the record goes back to what it was.
        if (entered && ADOQuery1->State() != dsBrowse)
            CallHandlingExceptions([this] { ADOQuery1->Cancel(); });
        throw;
    }
}

// ---------------------------------------------------------------- save, view, position

void TForm1::SavePictureTo(const QString& fileName)
{
    ADOQuery1->CheckActive();
    const QString position = RecordPosition();
    const QByteArray bytes = ADOQuery1ris->IsNull() ? QByteArray() : ADOQuery1ris->AsBytes();
    if (bytes.isEmpty())
        throw Exception(QStringLiteral("%1 holds no picture to save").arg(position.isEmpty() ? QStringLiteral("The record") : position));
    // Written beside the file and put in its place once whole: never a half-written file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFOpenError(QString::fromLatin1(CoreConsts::SFCreateErrorEx).arg(fileName, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

void TForm1::SavePictureAs()
{
    ADOQuery1->CheckNotNested();
    ADOQuery1->CheckActive();
    const QByteArray bytes = ADOQuery1ris->IsNull() ? QByteArray() : ADOQuery1ris->AsBytes();
    if (bytes.isEmpty()) {
        SavePictureTo(QString());  // says that there is nothing to save
        return;
    }
    const QString ext = ExtensionOf(bytes);
    const QString folder = QFileInfo(OpenPictureDialog1->FileName()).absolutePath();
    const QString suggested = QDir(folder.isEmpty() ? QDir::currentPath() : folder)
                                  .filePath(QStringLiteral("record-%1.%2").arg(ADOQuery1->RecNo()).arg(ext));
    QFileDialog dialog(this, QStringLiteral("Save picture as"), suggested,
                       QStringLiteral("%1 (*.%2);;All files (*)").arg(ext.toUpper(), ext));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SavePictureTo(dialog.selectedFiles().first());
}

TPictureView* TForm1::PictureView() const
{
    return pictureView_.data();
}

TPictureView* TForm1::ShowFullSize()
{
    if (!pictureView_) {
        TPictureView::Source source;
        source.picture = [this](QString& why) -> QImage {
            if (!ADOQuery1->Active() || ADOQuery1->IsEmpty())
                return {};
            // A change not yet written is what the control shows; otherwise the stored value,
            // decoded at its full size.
            const TGraphic* shown = DBImage1->DisplayPicture()->Graphic();
            if (shown && DBImage1->FieldLink()->ChangePending())
                return shown->ToImage();
            try {
                TPicture picture;
                if (!TDBImage::DecodeStoredPicture(ADOQuery1ris, picture) || !picture.Graphic())
                    return {};
                return picture.Graphic()->ToImage();
            } catch (const Exception& e) {
                why = e.Message();
            } catch (const std::exception& e) {
                why = QString::fromUtf8(e.what());
            }
            return {};
        };
        source.position = [this] { return RecordPosition(); };
        source.move = [this](int how) { MoveRecord(how); };
        pictureView_ = new TPictureView(this, DataSource1, std::move(source));
    }
    pictureView_->show();
    pictureView_->raise();
    pictureView_->activateWindow();
    return pictureView_;
}

void TForm1::MoveRecord(int how)
{
    Command([&] {
        if (!ADOQuery1->Active())
            return;
        static constexpr TNavigateBtn kinds[] = {nbFirst, nbPrior, nbNext, nbLast};
        // Through the navigator's own action: a change not yet posted is posted as its buttons post it.
        DBNavigator1->PerformButton(kinds[std::clamp(how, 0, 3)]);
    });
}

template <typename F>
void TForm1::Command(F&& f)
{
    try {
        f();
    } catch (...) {
        if (TApplication* app = Application())
            app->HandleException(std::current_exception());
    }
}

// ---------------------------------------------------------------- keys, menu, drops

void TForm1::InstallHabits()
{
    struct Key {
        QKeySequence keys;
        int move;
    };
    for (const Key& k : {Key{QKeySequence(Qt::Key_PageUp), TPictureView::Prior}, Key{QKeySequence(Qt::Key_PageDown), TPictureView::Next},
                         Key{QKeySequence(Qt::CTRL | Qt::Key_Home), TPictureView::First},
                         Key{QKeySequence(Qt::CTRL | Qt::Key_End), TPictureView::Last}}) {
        auto* shortcut = new QShortcut(k.keys, this);
        const int move = k.move;
        connect(shortcut, &QShortcut::activated, this, [this, move] { MoveRecord(move); });
    }
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(save, &QShortcut::activated, this, [this] { Command([this] { SavePictureAs(); }); });

    DBImage1->setAcceptDrops(true);
    DBImage1->installEventFilter(this);
    // The navigator's moves, posts and deletes write only into the file that was opened; its
    // Refresh opens the file now at the path when another took its place.
    DBNavigator1->BeforeAction = [this](QObject*, TNavigateBtn button) {
        if (button == nbRefresh) {
            try {
                CheckDatabaseFile();
            } catch (const Exception&) {
                ReopenDatabase();
            }
            return;
        }
        const bool editing = ADOQuery1->State() == dsEdit || ADOQuery1->State() == dsInsert;
        if (button == nbPost || button == nbDelete || (editing && button != nbCancel && button != nbEdit))
            CheckDatabaseFile();
    };
}

void TForm1::ShowPictureMenu(const QPoint& globalPos)
{
    const bool open = ADOQuery1->Active();
    const bool writable = open && ADOQuery1->CanModify() && !DBImage1->ReadOnly();
    const bool shown = DBImage1->DisplayPicture()->Graphic() != nullptr;
    const bool stored = open && !ADOQuery1ris->IsNull() && ADOQuery1ris->BlobSize() > 0;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("PictureMenu"));
    QAction* load = menu.addAction(QStringLiteral("&Load picture..."));
    load->setEnabled(writable);
    connect(load, &QAction::triggered, this, [this] { Command([this] { DBImage1DblClick(DBImage1); }); });
    QAction* save = menu.addAction(QStringLiteral("&Save picture as..."));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setEnabled(stored);
    connect(save, &QAction::triggered, this, [this] { Command([this] { SavePictureAs(); }); });
    menu.addSeparator();
    QAction* cut = menu.addAction(QStringLiteral("Cu&t"));
    cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    cut->setEnabled(shown && writable);
    connect(cut, &QAction::triggered, this, [this] { Command([this] { DBImage1->CutPictureToClipboard(); }); });
    QAction* copy = menu.addAction(QStringLiteral("&Copy"));
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    copy->setEnabled(shown);
    connect(copy, &QAction::triggered, this, [this] { Command([this] { DBImage1->CopyPictureToClipboard(); }); });
    QAction* paste = menu.addAction(QStringLiteral("&Paste"));
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    paste->setEnabled(writable && Clipboard()->HasFormat(CF_BITMAP));
    connect(paste, &QAction::triggered, this, [this] { Command([this] { DBImage1->PastePictureFromClipboard(); }); });
    menu.addSeparator();
    QAction* view = menu.addAction(QStringLiteral("&View full size"));
    view->setEnabled(open);
    connect(view, &QAction::triggered, this, [this] { Command([this] { ShowFullSize(); }); });
    menu.exec(globalPos);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != DBImage1)
        return TForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ContextMenu:
        ShowPictureMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::ToolTip: {
        const QString position = RecordPosition();
        if (position.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), position, DBImage1);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One local file, onto a record set that can take it.
        auto* drag = static_cast<QDropEvent*>(event);
        const QList<QUrl> urls = drag->mimeData()->urls();
        if (event->type() == QEvent::DragEnter)
            dragFile_ = urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
        if (!dragFile_.isEmpty() && ADOQuery1->Active() && ADOQuery1->CanModify() && !DBImage1->ReadOnly())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        dragFile_.clear();
        return true;
    case QEvent::Drop: {
        // The file the drag brought in. (Another program's data read again at the drop can come
        // back empty; it is the same drag, so the name it entered with stands.)
        auto* drop = static_cast<QDropEvent*>(event);
        const QList<QUrl> urls = drop->mimeData()->urls();
        const QString fileName = urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile()
                                                                                 : std::exchange(dragFile_, QString());
        dragFile_.clear();
        if (fileName.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Stored once the drag is over, as the double-click's command stores a chosen file.
        QMetaObject::invokeMethod(this, [this, fileName] { Command([&] { StorePictureFile(fileName); }); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return TForm::eventFilter(watched, event);
    }
}
