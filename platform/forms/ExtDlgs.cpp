/*
 * Runs Qt's own file dialog from the settings kept in the component and writes the confirmed file
 * and filter back to them. Execute builds the dialog on the stack, sets mode, filters and
 * directory, lets Customize add widgets, then selects the initial file and enters the modal loop.
 * The picture variant uses Customize to add a pane that listens to the dialog's current file,
 * loads it and shows it, with a button that opens a larger window. The execute hook is shared by
 * all dialogs in the program.
 */
#include "platform/forms/ExtDlgs.h"

#include "platform/graphics/Picture.h"
#include "platform/graphics/PictureFormats.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One hook for every TOpenDialog and derived dialog, not one per component.
TOpenDialog::ExecuteHook g_executeHook;

// The rectangle a picture of size pictureSize takes in area: its natural size when it fits,
// otherwise scaled down in proportion; centred.
QRect FitCentred(QSize pictureSize, const QRect& area)
{
    // A 400x200 picture in a 100x100 area becomes 100x50, placed 25 below the area's top. A 40x20
    // picture keeps its size, as nothing is scaled up.
    QSize size = pictureSize;
    if (size.width() > area.width() || size.height() > area.height())
        size.scale(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

// Shows a picture fitted and centred, or a caption when it has none.
class PicturePanel : public QFrame {
public:
    explicit PicturePanel(QWidget* parent) : QFrame(parent)
    {
        setFrameShape(QFrame::StyledPanel);
        setFrameShadow(QFrame::Sunken);
    }

    // Takes a copy of the graphic (null: none) and shows caption when there is none.
    void SetPicture(const TGraphic* graphic, const QString& caption)
    {
        picture_.Assign(graphic);
        // Also published as a dynamic property, so the caption can be read through QObject without
        // knowing this class.
        setProperty("Caption", caption);
        caption_ = caption;
        update();
    }
    const TPicture& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        // Keeps 2 pixels free on each side inside the frame; ShowPreviewWindow adds the matching 4
        // to its size.
        const QRect area = contentsRect().adjusted(2, 2, -2, -2);
        const TGraphic* graphic = picture_.Graphic();
        if (graphic && !graphic->Empty() && area.isValid()) {
            // An exception must not leave paintEvent, since Qt's event delivery is not written to
            // pass one on.
            try {
                graphic->Draw(painter, FitCentred(QSize(graphic->Width(), graphic->Height()), area));
            } catch (...) {
                // A picture that fails while drawing leaves the pane blank; the preview is a help only.
            }
        } else if (!caption_.isEmpty()) {
            painter.drawText(area, Qt::AlignCenter, caption_);
        }
    }

private:
    TPicture picture_;
    QString caption_;
};

// The separate window the preview button opens: the picture alone, resizable, closed by Escape.
void ShowPreviewWindow(QWidget* parent, const TPicture& picture, const QString& fileName)
{
    auto* window = new QDialog(parent, Qt::Tool);
    window->setObjectName(QLatin1String(TOpenPictureDialog::kPreviewWindowName));
    // show() below returns at once, so the window outlives this function and deletes itself when
    // closed. If the file dialog goes first, it takes the window along as its child.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the file dialog while the preview is open; it has to be set before the window is
    // shown.
    window->setWindowModality(Qt::ApplicationModal);
    window->setWindowTitle(QFileInfo(fileName).fileName());
    window->setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new PicturePanel(window);
    panel->setFrameShape(QFrame::NoFrame);
    // The panel keeps its own copy, so the window does not depend on the picture in the pane.
    panel->SetPicture(picture.Graphic(), QString());
    layout->addWidget(panel);

    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    QSize size(picture.Width() + 4, picture.Height() + 4);
    // The upper limit comes first, then the minimum. With 1920x1080 available the limit is
    // 1440x810: a 3000x500 picture opens at 1440x504, and a 16x16 one at 100x100.
    size = size.boundedTo(available.size() * 3 / 4).expandedTo(QSize(100, 100));
    window->resize(size);
    window->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    // QDialog closes itself on Escape.
    window->show();
}

// The pane beside the file list: label, picture, preview button. It follows the dialog's current
// file.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QFileDialog& dialog) : QWidget(&dialog)
    {
        setObjectName(QLatin1String(TOpenPictureDialog::kPreviewPaneName));
        auto* layout = new QGridLayout(this);
        layout->setContentsMargins(4, 0, 0, 0);
        label_ = new QLabel(QString::fromLatin1(FormsConsts::SPictureLabel), this);
        label_->setObjectName(QLatin1String(TOpenPictureDialog::kPictureLabelName));
        button_ = new QToolButton(this);
        button_->setObjectName(QLatin1String(TOpenPictureDialog::kPreviewButtonName));
        button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
        button_->setToolTip(QString::fromLatin1(FormsConsts::SPreviewLabel));
        button_->setAccessibleName(QString::fromLatin1(FormsConsts::SPreviewLabel));
        button_->setEnabled(false);
        panel_ = new PicturePanel(this);
        panel_->setObjectName(QLatin1String(TOpenPictureDialog::kPicturePanelName));
        panel_->setMinimumSize(150, 150);
        panel_->SetPicture(nullptr, QString::fromLatin1(FormsConsts::SNone));
        layout->addWidget(label_, 0, 0);
        layout->addWidget(button_, 0, 1, Qt::AlignRight);
        layout->addWidget(panel_, 1, 0, 1, 2);
        layout->setRowStretch(1, 1);

        // The pane is the context object, so the connection ends with it and Select is not called
        // on a destroyed pane.
        QObject::connect(&dialog, &QFileDialog::currentChanged, this, [this](const QString& path) { Select(path); });
        QObject::connect(button_, &QToolButton::clicked, this, [this] {
            if (panel_->Picture().Graphic())
                ShowPreviewWindow(window(), panel_->Picture(), fileName_);
        });
    }

private:
    // Loads the file into a local picture first and touches the widgets only afterwards, so a
    // failed load replaces the previous picture with the "(None)" state. Label, panel and button
    // are set together and stay in step.
    void Select(const QString& path)
    {
        fileName_ = path;
        TPicture picture;
        bool valid = false;
        // Directories and paths that don't exist skip the load and count as no picture.
        if (QFileInfo(path).isFile()) {
            try {
                picture.LoadFromFile(path);
                valid = picture.Graphic() != nullptr;
            } catch (...) {
                valid = false;  // not a picture this program reads: the pane says so
            }
        }
        if (valid) {
            // For a 640x480 picture the label reads " (640x480)".
            label_->setText(QString::fromLatin1(FormsConsts::SPictureDesc).arg(picture.Width()).arg(picture.Height()));
            panel_->SetPicture(picture.Graphic(), QString());
        } else {
            label_->setText(QString::fromLatin1(FormsConsts::SPictureLabel));
            panel_->SetPicture(nullptr, QString::fromLatin1(FormsConsts::SNone));
        }
        button_->setEnabled(valid);
    }

    QLabel* label_ = nullptr;
    QToolButton* button_ = nullptr;
    PicturePanel* panel_ = nullptr;
    QString fileName_;
};

}  // namespace

TOpenDialog::TOpenDialog(QObject* owner) : TComponent(owner) {}

TOpenDialog::~TOpenDialog() = default;

TOpenDialog::ExecuteHook TOpenDialog::SetExecuteHook(ExecuteHook hook)
{
    return std::exchange(g_executeHook, std::move(hook));
}

// Walks the parts in pairs: "Images|*.gif;*.jpg|All|*.*" gives "Images" with two patterns and
// "All" with one. A last description without patterns is dropped, and an empty filter gives no
// entries.
std::vector<std::pair<QString, QStringList>> TOpenDialog::FilterEntries() const
{
    std::vector<std::pair<QString, QStringList>> entries;
    const QStringList parts = filter_.split(u'|');
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries.emplace_back(parts[i], parts[i + 1].split(u';', Qt::SkipEmptyParts));
    return entries;
}

// Qt reads a filter's patterns from the parentheses of its text and separates them by spaces
// only; our entries show "(*.gif;*.jpg)" as they are, so the file list gets the patterns from the
// entry itself.
void TOpenDialog::ApplyFilter(QFileDialog& dialog, int index) const
{
    const auto entries = FilterEntries();
    // Also catches the -1 that indexOf gives for a name not in the list; the file list then stays
    // as it is.
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return;
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
        // Hides files that don't match instead of showing them greyed out.
        model->setNameFilterDisables(false);
        model->setNameFilters(entries[index].second);
    }
}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(QApplication::activeWindow());
    // Set before the other properties, as Qt requires. The layout, the file system model and the
    // preview pane's grid all rely on the dialog being made of Qt widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options_.count(TOpenOption::ofFileMustExist) ? QFileDialog::ExistingFile
                                                                     : QFileDialog::AnyFile);
    if (!title_.isEmpty())
        dialog.setWindowTitle(title_);
    dialog.setSizeGripEnabled(options_.count(TOpenOption::ofEnableSizing) > 0);
    // A fixed-size layout constraint keeps the user from resizing the dialog; removing the size
    // grip alone would not.
    if (!options_.count(TOpenOption::ofEnableSizing))
        dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (!defaultExt_.isEmpty())
        dialog.setDefaultSuffix(defaultExt_);

    const auto entries = FilterEntries();
    QStringList names;
    for (const auto& entry : entries)
        names << entry.first;
    if (!names.isEmpty()) {
        dialog.setNameFilters(names);
        // FilterIndex counts from 1 and the list from 0: 2 selects names[1]. A value outside the
        // list, such as 0, falls back to the first entry.
        const int selected = filterIndex_ >= 1 && filterIndex_ <= names.size() ? filterIndex_ - 1 : 0;
        dialog.selectNameFilter(names[selected]);
        // Comes after selectNameFilter, which sets patterns of its own that the entry's patterns
        // must replace. The connection below repeats this when the user picks another filter.
        ApplyFilter(dialog, selected);
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [this, &dialog, names](const QString& name) { ApplyFilter(dialog, names.indexOf(name)); });
    }

    // InitialDir wins over the directory of FileName, which is used only if it still exists. In
    // both cases just the bare file name is selected later.
    const QFileInfo last(fileName_);
    if (!initialDir_.isEmpty())
        dialog.setDirectory(initialDir_);
    else if (!fileName_.isEmpty() && last.absoluteDir().exists())
        dialog.setDirectory(last.absoluteDir());
    // Runs before selectFile, so that signal connections made by a derived dialog are already in
    // place when the initial file is selected.
    Customize(dialog);
    if (!fileName_.isEmpty())
        dialog.selectFile(last.fileName());

    // The zero timer can fire only once exec() runs its event loop, so it is queued beforehand.
    // The lambda holds its own copy of the hook, and the guarded pointer covers a dialog that is
    // gone by then. After an accept the dialog is no longer visible, so the reject is skipped.
    if (g_executeHook) {
        ExecuteHook hook = g_executeHook;
        QPointer<QFileDialog> guard(&dialog);
        QTimer::singleShot(0, &dialog, [hook, guard] {
            if (!guard)
                return;
            hook(*guard);
            if (guard && guard->isVisible())
                guard->reject();
        });
    }
    // Leaving here keeps FileName and FilterIndex as they were before the run.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    fileName_ = QDir::toNativeSeparators(chosen.first());
    const int index = names.indexOf(dialog.selectedNameFilter());
    // Back to counting from 1. Without filters the index is -1 and FilterIndex is left alone.
    if (index >= 0)
        filterIndex_ = index + 1;
    return true;
}

TOpenPictureDialog::TOpenPictureDialog(QObject* owner) : TOpenDialog(owner)
{
    // Taken once, at construction: formats registered later don't appear in this dialog's filter.
    SetFilter(TPictureFormats::Filter());
}

void TOpenPictureDialog::Customize(QFileDialog& dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;  // a dialog without Qt's own layout gets no preview
    auto* pane = new PreviewPane(dialog);
    // columnCount() is the first free column, so the pane lands right of Qt's widgets and spans
    // all their rows. The dialog is its parent and deletes it.
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
    // Makes room for the pane: 600x400 grows to 720x420, while a dialog already 720 wide keeps its
    // size, height included.
    if (dialog.width() < 720)
        dialog.resize(720, qMax(dialog.height(), 420));
}

void RegisterExtDlgsClasses()
{
    ClassRegistry::Add<TOpenDialog>(QStringLiteral("TOpenDialog"));
    ClassRegistry::Add<TOpenPictureDialog>(QStringLiteral("TOpenPictureDialog"));
}
