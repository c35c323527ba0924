// The full-size view of the current record's picture: a window of its own beside Form1 that
// shows the picture fitted to the window or at any zoom (the wheel zooms, "1" is 100%, "F"
// fits), and follows the record set: PgDn/PgUp (and the arrow keys) move to the next and the
// previous record, Ctrl+Home/Ctrl+End to the first and the last. Its title names the record's
// position and the picture's size.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QScrollArea;
class TDataSource;
class TViewLink;

class TPictureView : public QWidget {
    Q_OBJECT
public:
    // What the view asks of its window: the picture to show (a null image with a reason when
    // there is none), the record's position, and a move of the record set ("first", "prior",
    // "next", "last").
    struct Source {
        std::function<QImage(QString& why)> picture;
        std::function<QString()> position;
        std::function<void(int how)> move;
    };
    enum Move { First, Prior, Next, Last };

    TPictureView(QWidget* owner, TDataSource* dataSource, Source source);
    ~TPictureView() override;

    // Reads the picture again (the record changed).
    void Reload();
    bool Fitted() const { return fit_; }
    double Zoom() const { return zoom_; }
    void SetFit();
    // zoom: 1 is 100%; kept within 1/64 and 32 and to a canvas Qt can hold.
    void SetZoom(double zoom);
    const QImage& Image() const { return image_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TViewLink;
    void ScheduleReload();
    void Relayout();
    void UpdateTitle();
    // The scale the picture is drawn at now.
    double Scale() const;

    Source source_;
    std::unique_ptr<TViewLink> link_;
    QScrollArea* scroll_ = nullptr;
    QWidget* canvas_ = nullptr;
    QImage image_;
    QString why_;
    bool fit_ = true;
    double zoom_ = 1.0;
    bool reloadPending_ = false;
};
