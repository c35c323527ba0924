// picbase-dragsource FILE: a small window named "dragsource" at the screen's top left from which
// a press of the left button drags FILE (as a file URL, the way file managers offer files).
// The soak and the program tests drive it with xdotool to drop files onto the picture: a real
// drag between two programs on the display. It ends when the drag is over and prints how it
// ended ("copied" or "ignored").
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {
class Source : public QWidget {
public:
    explicit Source(QString file) : file_(std::move(file))
    {
        setWindowTitle(QStringLiteral("dragsource"));
        setGeometry(0, 0, 80, 80);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QFileInfo(file_).absoluteFilePath())});
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("%s\n", done == Qt::CopyAction ? "copied" : "ignored");
        std::fflush(stdout);
        QApplication::quit();
    }

private:
    QString file_;
};
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: picbase-dragsource FILE\n");
        return 2;
    }
    Source source{QString::fromLocal8Bit(argv[1])};
    source.show();
    return app.exec();
}
