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
#include <memory>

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
