// Runs the real picbase binary under its own Xvfb display and looks at it as a person would:
// windows found by name with xdotool, geometry with xwininfo, screenshots with ImageMagick.
// With PICBASE_TEST_WM=openbox in the environment the display also runs that window manager
// (CTest registers every program test twice: bare, and as "openbox.<test>" under the manager).
#pragma once

#include <QProcess>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class XvfbSession {
public:
    XvfbSession();
    ~XvfbSession();
    bool Ok() const { return ok_; }
    QString Display() const { return display_; }
    // True when a window manager runs on the display (windows get frames, focus follows it).
    bool WindowManager() const { return wm_ != nullptr; }
    QString Why() const { return why_; }

    // Starts program with args in workDir on this display.
    bool Start(const QString& program, const QStringList& args = {}, const QString& workDir = {});
    QProcess& Process() { return *proc_; }
    // Ends the program (politely, then by force).
    void Stop();

    // Window id of a visible window whose name matches exactly, waiting up to timeoutMs; empty if none.
    QString WaitForWindow(const QString& name, int timeoutMs = 10000);
    // Absolute geometry of a window (xwininfo).
    QRect Geometry(const QString& windowId);
    // Absolute geometry of the window with the frame the window manager put around it (the
    // window's own geometry when there is no manager).
    QRect FrameGeometry(const QString& windowId);
    // Runs a command on this display and returns its standard output; ok tells whether it succeeded.
    QString Run(const QString& program, const QStringList& args, bool* ok = nullptr, int timeoutMs = 10000);
    // Types key into the window as a person's key press, after giving the window the keyboard
    // (activated through the window manager when there is one).
    bool Key(const QString& windowId, const QString& key);
    // Saves a screenshot of the whole screen (PNG) and returns whether it worked.
    bool Screenshot(const QString& path);
    // Pixels of the screen region as an image (via a screenshot).
    QImage Grab(const QRect& region);

private:
    QString display_;
    QString why_;
    bool ok_ = false;
    bool StartWindowManager(const QString& name);

    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> wm_;
    std::unique_ptr<QProcess> proc_;
};

// Folder for test artefacts (screenshots): <build>/test-artifacts.
QString ArtifactDir();

// The programs under test.
inline const QString kProgram = QStringLiteral(PICBASE_BIN_DIR "/picbase");
inline const QString kMdbTool = QStringLiteral(PICBASE_BIN_DIR "/mdbtool");
inline const QString kPicDemo = QStringLiteral(PICBASE_BIN_DIR "/picdemo");

// Where the form description puts the picture control and the navigator bar (window coordinates).
inline const QRect kImage(8, 8, 170, 145);
inline const QRect kNavigator(184, 96, 240, 25);
// Centre of the navigator's button number index (0 = first, ..., 9 = refresh).
QPoint NavButtonCentre(int index);

// Runs a tool to its end (standard input from the file input when given); true when it exited 0.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr, const QString& input = {});

// The whole file, or empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// table1's ris values as mdb-export reads them, in row order.
std::vector<QByteArray> StoredValues(const QString& db);
// How many records mdb-export reads from table1; -1 when it cannot read them.
int RecordCount(const QString& db);
// How many colours the image has, looking at every step-th pixel of every step-th row.
int DistinctColours(const QImage& image, int step = 1);

// The program worked as a person works it: a folder of its own holding a copy of the program (it
// looks for db2.mdb beside itself), started on its own display, and clicks, keys and
// screenshots in window coordinates.
class ProgramFixture : public ::testing::Test {
protected:
    void TearDown() override { x.Stop(); }

    // Skips the test unless `programs` are built, mdbtools are installed (when `mdbtools`) and the
    // display runs; false when it skipped.
    bool Require(std::initializer_list<QString> programs, bool mdbtools = true);
    // The program copied into the folder (exe).
    bool CopyProgram();
    // The demo pictures, made by picdemo in the folder's "pictures" (pictures).
    bool MakePictures();
    // A new db2.mdb beside the program (db), made by mdbtool with a record for each file's bytes.
    bool NewDatabase(const QStringList& files);
    // A writable copy of `source` as db2.mdb beside the program (db).
    bool CopyDatabase(const QString& source);
    // Starts the program's copy in `workDir` and waits up to timeoutMs for its window, then
    // settleMs more before taking its place (window, origin); false when no window came.
    bool Launch(const QString& workDir, int settleMs = 0, int timeoutMs = 10000);

    // One xdotool command on the display; a failure fails the test unless `check` is false.
    void Xdo(const QStringList& args, bool check = true);
    void MoveTo(const QPoint& inWindow, bool check = true);
    void Click(const QPoint& inWindow, int times = 1);
    // A click on navigator button `index`, and a moment for the program to act on it.
    void Press(int index);
    // Types `fileName` into the open-picture dialog a double-click brought up and confirms it;
    // waits until the dialog is gone. False when no dialog came (`shot` names a screenshot taken
    // when it is looked for).
    bool ChooseInOpenDialog(const QString& fileName, const char* shot = nullptr);
    // The picture control's client area on screen.
    QImage Picture();
    // The picture once `ready` holds for it (drawing may lag on a busy machine), else the last one.
    QImage PictureWhen(const std::function<bool(const QImage&)>& ready);
    // Another program (xclip) offers image on the clipboard as PNG; true when it did.
    bool OfferOnClipboard(const QImage& image);
    // A screenshot in the artefacts folder, named <shotPrefix>-<name>.png.
    void Shot(const char* name);

    XvfbSession x;
    QTemporaryDir dir;
    QString exe, db, pictures, window;
    QPoint origin;
    QString shotPrefix = QStringLiteral("program");
};
