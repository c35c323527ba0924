#include "tests/program/Harness_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSet>
#include <QThread>

namespace {
bool HaveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}
}  // namespace

QString ArtifactDir()
{
    const QString dir = QStringLiteral(PICBASE_BIN_DIR "/../test-artifacts");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

XvfbSession::XvfbSession()
{
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"}) {
        if (!HaveTool(tool)) {
            why_ = QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QLatin1String(tool));
            return;
        }
    }
    // Xvfb writes its display's number once it accepts connections (-displayfd). Left to pick one
    // itself it searches from :0, so a test starting while another test's server shuts down could
    // take the number whose socket that server then removes (seen under ctest -j2: "could not
    // connect to display :0"). Each process starts at a number of its own (from its pid) and tries
    // the next ones while a number is taken.
    const int first = 100 + int(QCoreApplication::applicationPid() % 800);
    for (int tries = 0; tries < 20 && !ok_; ++tries) {
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
        xvfb_->setStandardErrorFile(QProcess::nullDevice());
        xvfb_->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(first + tries), QStringLiteral("-displayfd"),
                                                QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!xvfb_->waitForStarted(5000))
            break;
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (t.elapsed() < 15000 && xvfb_->state() == QProcess::Running && !out.contains('\n')) {
            xvfb_->waitForReadyRead(500);
            out += xvfb_->readAllStandardOutput();
        }
        bool isNumber = false;
        const int number = out.trimmed().toInt(&isNumber);
        if (out.contains('\n') && isNumber) {
            display_ = QStringLiteral(":%1").arg(number);
            ok_ = true;
        } else {
            xvfb_->kill();
            xvfb_->waitForFinished(3000);
        }
    }
    if (!ok_) {
        why_ = QStringLiteral("Xvfb did not start");
        return;
    }
    const QString wm = qEnvironmentVariable("PICBASE_TEST_WM");
    if (!wm.isEmpty() && !StartWindowManager(wm))
        ok_ = false;
}

bool XvfbSession::StartWindowManager(const QString& name)
{
    if (QStandardPaths::findExecutable(name).isEmpty() || !HaveTool("xprop")) {
        why_ = QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(name);
        return false;
    }
    wm_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    wm_->setProcessEnvironment(env);
    wm_->setStandardOutputFile(QProcess::nullDevice());
    wm_->setStandardErrorFile(QProcess::nullDevice());
    QStringList args;
    if (name == QLatin1String("openbox"))
        args << QStringLiteral("--sm-disable");
    wm_->start(name, args);
    // A manager that follows the conventions names itself on the root window once it runs.
    QElapsedTimer t;
    t.start();
    while (wm_->waitForStarted(5000) && wm_->state() == QProcess::Running && t.elapsed() < 15000) {
        bool ok = false;
        const QString out = Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &ok);
        if (ok && out.contains(QLatin1String("window id")))
            return true;
        QThread::msleep(100);
    }
    why_ = QStringLiteral("%1 did not start on the display").arg(name);
    wm_.reset();
    return false;
}

XvfbSession::~XvfbSession()
{
    Stop();
    if (wm_) {
        wm_->terminate();
        if (!wm_->waitForFinished(3000)) {
            wm_->kill();
            wm_->waitForFinished(3000);
        }
    }
    if (xvfb_) {
        xvfb_->terminate();
        if (!xvfb_->waitForFinished(3000)) {
            xvfb_->kill();
            xvfb_->waitForFinished(3000);
        }
    }
}

bool XvfbSession::Start(const QString& program, const QStringList& args, const QString& workDir)
{
    proc_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    proc_->setProcessEnvironment(env);
    if (!workDir.isEmpty())
        proc_->setWorkingDirectory(workDir);
    proc_->setProcessChannelMode(QProcess::ForwardedChannels);
    proc_->start(program, args);
    return proc_->waitForStarted(10000);
}

void XvfbSession::Stop()
{
    if (!proc_ || proc_->state() == QProcess::NotRunning)
        return;
    proc_->terminate();
    if (!proc_->waitForFinished(5000)) {
        proc_->kill();
        proc_->waitForFinished(5000);
    }
}

QString XvfbSession::Run(const QString& program, const QStringList& args, bool* ok, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool finished = p.waitForStarted(5000) && p.waitForFinished(timeoutMs);
    if (!finished)
        p.kill(), p.waitForFinished(1000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString XvfbSession::WaitForWindow(const QString& name, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    const QString pattern = QStringLiteral("^%1$").arg(QRegularExpression::escape(name));
    while (t.elapsed() < timeoutMs) {
        bool ok = false;
        const QString out = Run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern},
                                &ok, 3000);
        const QStringList ids = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (ok && !ids.isEmpty())
            return ids.last().trimmed();
        QThread::msleep(100);
    }
    return {};
}

QRect XvfbSession::Geometry(const QString& windowId)
{
    const QString out = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId});
    auto field = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

bool XvfbSession::Key(const QString& windowId, const QString& key)
{
    bool ok = false;
    // Activation goes through the manager; bare, the keyboard focus is set directly.
    const QString focus = WindowManager() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus");
    Run(QStringLiteral("xdotool"), {focus, QStringLiteral("--sync"), windowId, QStringLiteral("key"), key}, &ok);
    return ok;
}

QRect XvfbSession::FrameGeometry(const QString& windowId)
{
    if (!WindowManager())
        return Geometry(windowId);
    // The manager's frame extents: left, right, top, bottom.
    const QString out = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpression re(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto m = re.match(out);
    const QRect client = Geometry(windowId);
    if (!m.hasMatch())
        return client;
    const int left = m.captured(1).toInt(), right = m.captured(2).toInt();
    const int top = m.captured(3).toInt(), bottom = m.captured(4).toInt();
    return client.adjusted(-left, -top, right, bottom);
}

bool XvfbSession::Screenshot(const QString& path)
{
    bool ok = false;
    Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, &ok, 15000);
    return ok && QFile::exists(path);
}

QImage XvfbSession::Grab(const QRect& region)
{
    const QString path = QDir::temp().filePath(QStringLiteral("picbase-grab-%1.png").arg(QCoreApplication::applicationPid()));
    if (!Screenshot(path))
        return {};
    QImage image(path);
    QFile::remove(path);
    return image.copy(region);
}

QPoint NavButtonCentre(int index)
{
    const int width = kNavigator.width() / 10;
    return kNavigator.topLeft() + QPoint(index * width + width / 2, kNavigator.height() / 2);
}

bool RunTool(const QString& program, const QStringList& args, QByteArray* out, const QString& input)
{
    QProcess p;
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<QByteArray> StoredValues(const QString& db)
{
    QByteArray csv;
    EXPECT_TRUE(RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")}, &csv));
    std::vector<QByteArray> values;
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            values.push_back(QByteArray::fromHex(lines[i].mid(lines[i].indexOf(',') + 1).replace('"', "")));
    return values;
}

int RecordCount(const QString& db)
{
    QByteArray csv;
    if (!RunTool(QStringLiteral("mdb-export"), {QStringLiteral("-b"), QStringLiteral("hex"), db, QStringLiteral("table1")}, &csv))
        return -1;
    int n = 0;
    for (const QByteArray& line : csv.split('\n'))
        n += !line.isEmpty();
    return n - 1;  // the header line
}

int DistinctColours(const QImage& image, int step)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

namespace {
// GTEST_SKIP returns from the function it is in: a void one, whose caller then asks IsSkipped.
void SkipUnlessReady(std::initializer_list<QString> programs, bool mdbtools, const XvfbSession& x)
{
    for (const QString& file : programs)
        if (!QFile::exists(file))
            GTEST_SKIP() << file.toStdString() << " is not built";
    if (mdbtools && QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
        GTEST_SKIP() << "mdbtools are not installed";
    if (!x.Ok())
        GTEST_SKIP() << x.Why().toStdString();
}
}  // namespace

bool ProgramFixture::Require(std::initializer_list<QString> programs, bool mdbtools)
{
    SkipUnlessReady(programs, mdbtools, x);
    return !IsSkipped();
}

bool ProgramFixture::CopyProgram()
{
    exe = dir.filePath(QStringLiteral("picbase"));
    return QFile::copy(kProgram, exe);
}

bool ProgramFixture::MakePictures()
{
    pictures = dir.filePath(QStringLiteral("pictures"));
    return QDir().mkpath(pictures) && RunTool(kPicDemo, {pictures});
}

bool ProgramFixture::NewDatabase(const QStringList& files)
{
    db = dir.filePath(QStringLiteral("db2.mdb"));
    if (!RunTool(kMdbTool, {QStringLiteral("create"), db}))
        return false;
    for (const QString& file : files)
        if (!RunTool(kMdbTool, {QStringLiteral("insert"), db, QStringLiteral("table1"), QStringLiteral("ris")}, nullptr, file))
            return false;
    return true;
}

bool ProgramFixture::CopyDatabase(const QString& source)
{
    db = dir.filePath(QStringLiteral("db2.mdb"));
    const bool ok = QFile::copy(source, db);
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ok;
}

bool ProgramFixture::Launch(const QString& workDir, int settleMs, int timeoutMs)
{
    if (!x.Start(exe, {}, workDir))
        return false;
    window = x.WaitForWindow(QStringLiteral("Form1"), timeoutMs);
    if (window.isEmpty())
        return false;
    QThread::msleep(static_cast<unsigned long>(settleMs));
    origin = x.Geometry(window).topLeft();
    return true;
}

void ProgramFixture::Xdo(const QStringList& args, bool check)
{
    bool ok = false;
    x.Run(QStringLiteral("xdotool"), args, &ok);
    if (check)
        EXPECT_TRUE(ok) << args.join(QLatin1Char(' ')).toStdString();
}

void ProgramFixture::MoveTo(const QPoint& inWindow, bool check)
{
    const QPoint at = origin + inWindow;
    Xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}, check);
}

void ProgramFixture::Click(const QPoint& inWindow, int times)
{
    MoveTo(inWindow);
    Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
         QStringLiteral("120"), QStringLiteral("1")});
}

void ProgramFixture::Press(int index)
{
    MoveTo(NavButtonCentre(index));
    Xdo({QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(500);
}

bool ProgramFixture::ChooseInOpenDialog(const QString& fileName, const char* shot)
{
    const QString dialog = x.WaitForWindow(QStringLiteral("Open"));
    if (shot)
        Shot(shot);
    if (dialog.isEmpty())
        return false;
    // The dialog is on screen before it takes keys (slowly so in a sanitized build): give it the
    // keyboard and a moment first.
    QThread::msleep(1000);
    Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    QThread::msleep(300);
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), fileName});
    QThread::msleep(300);
    Xdo({QStringLiteral("key"), QStringLiteral("Return")});
    QThread::msleep(600);
    if (!x.WaitForWindow(QStringLiteral("Open"), 300).isEmpty())
        Xdo({QStringLiteral("key"), QStringLiteral("Return")});  // the first Return closed the completion list
    for (int i = 0; i < 50 && !x.WaitForWindow(QStringLiteral("Open"), 100).isEmpty(); ++i)
        QThread::msleep(100);
    QThread::msleep(500);
    return true;
}

QImage ProgramFixture::Picture()
{
    return x.Grab(kImage.translated(origin).adjusted(2, 2, -2, -2));
}

QImage ProgramFixture::PictureWhen(const std::function<bool(const QImage&)>& ready)
{
    QImage image;
    for (int i = 0; i < 25; ++i) {
        image = Picture();
        if (!image.isNull() && ready(image))
            break;
        QThread::msleep(200);
    }
    return image;
}

bool ProgramFixture::OfferOnClipboard(const QImage& image)
{
    const QString png = dir.filePath(QStringLiteral("clip.png"));
    if (!image.save(png, "PNG"))
        return false;
    bool ok = false;
    x.Run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                    QStringLiteral("image/png"), QStringLiteral("-i"), png}, &ok);
    return ok;
}

void ProgramFixture::Shot(const char* name)
{
    x.Screenshot(ArtifactDir() + QStringLiteral("/%1-%2.png").arg(shotPrefix, QLatin1String(name)));
}
