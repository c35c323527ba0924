/*
 * Runs the open-picture dialog without a user: an execute hook receives the QFileDialog that
 * Execute has prepared, inspects and operates it, then ends it with reject or accept, which
 * decides what Execute returns. The tests cover the filter list, the settings carried between
 * runs, the preview pane and the separate preview window. Picture files are written to a temporary
 * folder before the dialog runs. The pane is driven by emitting currentChanged, and its widgets
 * are found by object name.
 */
#include "platform/forms/ExtDlgs.h"
#include "tests/support/TestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Installs an execute hook while it lives.
class DialogDriver {
public:
    // The earlier hook comes back when the driver goes, so drivers may be nested as long as they
    // are destroyed in reverse order, as locals are.
    explicit DialogDriver(TOpenDialog::ExecuteHook hook) { previous_ = TOpenDialog::SetExecuteHook(std::move(hook)); }
    ~DialogDriver() { TOpenDialog::SetExecuteHook(previous_); }

private:
    TOpenDialog::ExecuteHook previous_;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void; the path is returned
// even if opening failed. The file is closed, and so flushed, on return.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QString WriteBmp(const QTemporaryDir& dir, const QString& name, int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "BMP"));
    return path;
}

// Hidden windows are skipped, so one that was closed but not yet deleted counts as gone.
QWidget* FindTopLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(objectName) && w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

TEST(OpenPictureDialog, FilterHoldsTheRegisteredFormatsNewestFirstLedByAll)
{
    TestApp();
    TOpenPictureDialog dialog;
    // The first entry joins the patterns of the seven that follow, in the same order. The two JPEG
    // extensions are separate entries, which matters for the indexes used further down.
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"All (*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)",
         {"*.gif", "*.jpg", "*.jpeg", "*.bmp", "*.ico", "*.emf", "*.wmf"}},
        {"GIF Image (*.gif)", {"*.gif"}},
        {"JPEG Image File (*.jpg)", {"*.jpg"}},
        {"JPEG Image File (*.jpeg)", {"*.jpeg"}},
        {"Bitmaps (*.bmp)", {"*.bmp"}},
        {"Icons (*.ico)", {"*.ico"}},
        {"Enhanced Metafiles (*.emf)", {"*.emf"}},
        {"Metafiles (*.wmf)", {"*.wmf"}},
    };
    EXPECT_EQ(dialog.FilterEntries(), expected);
    // Filter indexes count from 1, so this is the "All" entry.
    EXPECT_EQ(dialog.FilterIndex(), 1);
    EXPECT_TRUE(dialog.Title().isEmpty());
    EXPECT_TRUE(dialog.InitialDir().isEmpty());
    EXPECT_TRUE(dialog.DefaultExt().isEmpty());
    EXPECT_EQ(dialog.Options(), (TOpenOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing}));
}

TEST(OpenPictureDialog, RunsQtsOwnResizableDialogWithTheEntriesAndTheFirstSelected)
{
    TestApp();
    QTemporaryDir dir;
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    bool ran = false;
    // A failed ASSERT in here leaves only the lambda, not the test.
    DialogDriver driver([&](QFileDialog& d) {
        ran = true;
        EXPECT_TRUE(d.isModal());
        EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d.fileMode(), QFileDialog::AnyFile);  // a typed name need not exist
        EXPECT_TRUE(d.isSizeGripEnabled());
        const auto entries = dialog.FilterEntries();
        // The counts must agree before the loop, which indexes both lists.
        ASSERT_EQ(d.nameFilters().size(), static_cast<int>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(d.nameFilters()[static_cast<int>(i)], entries[i].first);
        EXPECT_EQ(d.selectedNameFilter(), entries[0].first);
        // The model and the combo box are children of Qt's own dialog and would not be found in a
        // native one.
        auto* model = d.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->nameFilters(), entries[0].second);
        EXPECT_FALSE(model->nameFilterDisables());  // other files are hidden, not greyed

        // Choosing another entry filters by that entry's patterns.
        auto* combo = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(combo, nullptr);
        // The combo box counts from 0, so 4 is the fifth entry, Bitmaps.
        combo->setCurrentIndex(4);
        // Changing the index in code doesn't send the signals a user's choice would, so both are
        // sent by hand.
        emit combo->activated(4);
        emit combo->textActivated(combo->itemText(4));
        EXPECT_EQ(model->nameFilters(), QStringList{QStringLiteral("*.bmp")});
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute());
    // Without this, a hook that never ran would pass with its checks skipped.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialog.FileName().isEmpty());
    // Bitmaps, chosen inside the hook, would have been 5.
    EXPECT_EQ(dialog.FilterIndex(), 1);  // a cancelled run keeps the settings
}

TEST(OpenPictureDialog, ConfirmedTypedNameNeedNotExistAndIsRemembered)
{
    TestApp();
    QTemporaryDir dir;
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    DialogDriver driver([&](QFileDialog& d) {
        d.selectFile(QStringLiteral("no such picture.bmp"));
        // accept is protected in QFileDialog but public in QDialog. Being virtual, it still runs
        // the file dialog's version through the cast.
        static_cast<QDialog&>(d).accept();  // the Open button
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), dir.filePath(QStringLiteral("no such picture.bmp")));

    // The next run starts on the remembered name; cancelling keeps it.
    QString shownName;
    // Takes over from the first driver, which would have accepted again.
    DialogDriver again([&](QFileDialog& d) {
        shownName = d.selectedFiles().value(0);
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(shownName, dir.filePath(QStringLiteral("no such picture.bmp")));
    EXPECT_EQ(dialog.FileName(), dir.filePath(QStringLiteral("no such picture.bmp")));
}

TEST(OpenPictureDialog, PreviewShowsSizeOrNoneAndEnablesTheButton)
{
    TestApp();
    QTemporaryDir dir;
    struct Case {
        QString path;
        QString label;
        QString caption;
        bool button;
    };
    // Order matters: the unreadable files follow a good picture, so a size or an enabled button
    // left over from it would show, and a second good picture then proves that the pane recovers.
    // The bad ones fail in different ways: a false BMP header, meaningless bytes and an empty
    // file.
    const std::vector<Case> cases = {
        {WriteBmp(dir, "wide.bmp", 40, 20, qRgb(200, 0, 0)), " (40x20)", "", true},
        {WriteFile(dir, "broken.bmp", "BM not really a bitmap"), "Picture:", "(None)", false},
        {WriteFile(dir, "icon.ico", QByteArray(64, '\1')), "Picture:", "(None)", false},
        {WriteFile(dir, "empty.gif", {}), "Picture:", "(None)", false},
        {WriteBmp(dir, "tall.bmp", 10, 30, qRgb(0, 0, 200)), " (10x30)", "", true},
        {dir.path(), "Picture:", "(None)", false},  // a folder
    };
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    DialogDriver driver([&](QFileDialog& d) {
        auto* label = d.findChild<QLabel*>(TOpenPictureDialog::kPictureLabelName);
        auto* button = d.findChild<QToolButton*>(TOpenPictureDialog::kPreviewButtonName);
        auto* panel = d.findChild<QWidget*>(TOpenPictureDialog::kPicturePanelName);
        ASSERT_TRUE(label && button && panel);
        EXPECT_EQ(button->toolTip(), QStringLiteral("Preview"));
        // Nothing is selected yet, and the label already has the text used for no picture.
        EXPECT_EQ(label->text(), QStringLiteral("Picture:"));
        for (const Case& c : cases) {
            emit d.currentChanged(c.path);  // what the file list sends when the user selects a file
            EXPECT_EQ(label->text(), c.label) << c.path.toStdString();
            EXPECT_EQ(panel->property("Caption").toString(), c.caption) << c.path.toStdString();
            EXPECT_EQ(button->isEnabled(), c.button) << c.path.toStdString();
        }
        d.reject();
    });
    dialog.Execute();
}

TEST(OpenPictureDialog, PreviewPaneDrawsThePictureFittedAndCentred)
{
    TestApp();
    QTemporaryDir dir;
    // Larger than a preview pane is likely to be, so that it has to be scaled down. In a pane of
    // 200 by 160, for example, it becomes 200 by 50 and covers rows 55 to 105.
    const QString big = WriteBmp(dir, "big.bmp", 2000, 500, qRgb(0, 160, 0));
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    DialogDriver driver([&](QFileDialog& d) {
        auto* panel = d.findChild<QWidget*>(TOpenPictureDialog::kPicturePanelName);
        ASSERT_NE(panel, nullptr);
        emit d.currentChanged(big);
        // Renders the widget into a pixmap, so the check covers what is really painted.
        const QImage shot = panel->grab().toImage();
        const int w = shot.width(), h = shot.height();
        // 4:1, scaled down to the pane's width: green across the middle row, not at the top.
        EXPECT_EQ(shot.pixelColor(w / 2, h / 2), QColor(0, 160, 0));
        // Near the left edge, to show that the band spans the width and isn't just a small picture
        // in the middle.
        EXPECT_EQ(shot.pixelColor(w / 8, h / 2), QColor(0, 160, 0));
        // Six pixels from the top and, below, from the bottom: green at either place would mean a
        // stretched, cropped or off-centre picture.
        EXPECT_NE(shot.pixelColor(w / 2, 6), QColor(0, 160, 0));
        EXPECT_NE(shot.pixelColor(w / 2, h - 6), QColor(0, 160, 0));
        d.reject();
    });
    dialog.Execute();
}

TEST(OpenPictureDialog, PreviewButtonOpensACentredToolWindowClosedByEscape)
{
    TestApp();
    QTemporaryDir dir;
    const QString path = WriteBmp(dir, "p.bmp", 120, 80, qRgb(10, 10, 10));
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    DialogDriver driver([&](QFileDialog& d) {
        // Selecting a readable picture comes first, because click does nothing on a disabled
        // button.
        emit d.currentChanged(path);
        d.findChild<QToolButton*>(TOpenPictureDialog::kPreviewButtonName)->click();
        QWidget* preview = FindTopLevel(TOpenPictureDialog::kPreviewWindowName);
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->windowFlags() & Qt::Tool);
        EXPECT_EQ(preview->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));  // resizable
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Allows for rounding of the centres, for example one pixel in each direction.
        EXPECT_LE((preview->geometry().center() - screen.center()).manhattanLength(), 2);
        // sendEvent delivers at once and doesn't take ownership, so the event can live on the
        // stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(preview, &escape);
        // Gives any closing work left to the event loop a chance to finish before the window is
        // looked up again.
        QApplication::processEvents();
        EXPECT_EQ(FindTopLevel(TOpenPictureDialog::kPreviewWindowName), nullptr);
        d.reject();
    });
    dialog.Execute();
}

TEST(OpenPictureDialog, ChosenEntryBecomesTheFilterIndex)
{
    TestApp();
    QTemporaryDir dir;
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(dir.path());
    // Counted from 1: All, GIF, then *.jpg.
    dialog.SetFilterIndex(3);
    DialogDriver driver([&](QFileDialog& d) {
        EXPECT_EQ(d.selectedNameFilter(), QStringLiteral("JPEG Image File (*.jpg)"));
        // The choice is made by its text, and the dialog must turn it back into a position:
        // Metafiles is the last of the eight entries, hence 8 below. Since this run is accepted,
        // the new index is kept.
        d.selectNameFilter(QStringLiteral("Metafiles (*.wmf)"));
        d.selectFile(QStringLiteral("x.wmf"));
        static_cast<QDialog&>(d).accept();  // the Open button
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FilterIndex(), 8);
}
