// File-open dialogs as components: TOpenDialog runs Qt's own (non-native) file dialog with a
// filter of "description|patterns" pairs; TOpenPictureDialog adds a preview pane that shows the
// selected file as a picture, its size, and a button that opens it in a window of its own.
// The dialog widget lives only while Execute runs; the component keeps the settings and the
// file name of the last run.
#pragma once

#include "platform/core/Component.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <utility>
#include <vector>

class QFileDialog;

namespace FormsConsts {
inline constexpr const char* SPictureLabel = "Picture:";
inline constexpr const char* SPictureDesc = " (%1x%2)";
inline constexpr const char* SPreviewLabel = "Preview";
inline constexpr const char* SNone = "(None)";
}  // namespace FormsConsts

enum class TOpenOption {
    ofReadOnly,
    ofHideReadOnly,
    ofNoChangeDir,
    ofFileMustExist,
    ofPathMustExist,
    ofEnableSizing,
};
using TOpenOptions = std::set<TOpenOption>;

class TOpenDialog : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(int FilterIndex READ FilterIndex WRITE SetFilterIndex)
    Q_PROPERTY(QString InitialDir READ InitialDir WRITE SetInitialDir)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE SetDefaultExt)

public:
    explicit TOpenDialog(QObject* owner = nullptr);
    ~TOpenDialog() override;

    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name) { fileName_ = name; }
    // "description|patterns|description|patterns...", patterns separated by ';'.
    QString Filter() const { return filter_; }
    void SetFilter(const QString& filter) { filter_ = filter; }
    // 1-based number of the filter entry selected when the dialog opens; after a confirmed run,
    // the entry the user left selected.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    QString InitialDir() const { return initialDir_; }
    void SetInitialDir(const QString& dir) { initialDir_ = dir; }
    // Empty: the dialog's default title.
    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    QString DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString& ext) { defaultExt_ = ext; }
    const TOpenOptions& Options() const { return options_; }
    void SetOptions(TOpenOptions options) { options_ = std::move(options); }

    // The filter split into its entries: (description shown, patterns).
    std::vector<std::pair<QString, QStringList>> FilterEntries() const;

    // Runs the dialog modally. True when the user confirmed a file; FileName then holds its full
    // path (a typed name need not exist unless ofFileMustExist is set).
    bool Execute();

    // Tests drive the real dialog: the hook runs once the dialog is shown, inside its modal loop,
    // and may select files and accept or reject it. A dialog the hook leaves open is rejected.
    // Returns the previous hook; an empty hook lets the user work the dialog.
    using ExecuteHook = std::function<void(QFileDialog& dialog)>;
    static ExecuteHook SetExecuteHook(ExecuteHook hook);

protected:
    // Lets a derived dialog add its own widgets to the dialog before it runs.
    virtual void Customize(QFileDialog& dialog) { (void)dialog; }

private:
    void ApplyFilter(QFileDialog& dialog, int index) const;

    QString fileName_;
    QString filter_;
    int filterIndex_ = 1;
    QString initialDir_;
    QString title_;
    QString defaultExt_;
    TOpenOptions options_{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
};

class TOpenPictureDialog : public TOpenDialog {
    Q_OBJECT
public:
    // The filter is made from the picture formats registered now.
    explicit TOpenPictureDialog(QObject* owner = nullptr);

    // Object names of the preview pane's parts, for tests and style sheets.
    static constexpr const char* kPreviewPaneName = "PreviewPane";
    static constexpr const char* kPictureLabelName = "PictureLabel";
    static constexpr const char* kPicturePanelName = "PicturePanel";
    static constexpr const char* kPreviewButtonName = "PreviewButton";
    static constexpr const char* kPreviewWindowName = "PreviewWindow";

protected:
    void Customize(QFileDialog& dialog) override;
};

// Registers the dialog classes with the form loader (idempotent).
void RegisterExtDlgsClasses();
