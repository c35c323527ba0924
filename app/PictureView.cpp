#include "app/PictureView.h"

#include "platform/db/DataSource.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Tells the view of every change of record or state; the view reads the picture once the notice
// is over (a notice never decodes a picture of its own).
class TViewLink : public TDataLink {
public:
    explicit TViewLink(TPictureView& view) : view_(view) {}

protected:
    void ActiveChanged() override { view_.ScheduleReload(); }
    void EditingChanged() override { view_.ScheduleReload(); }
    void RecordChanged(TField*) override { view_.ScheduleReload(); }

private:
    TPictureView& view_;
};

namespace {
constexpr double kMinZoom = 1.0 / 64;
constexpr double kMaxZoom = 32;
constexpr double kWheelStep = 1.25;
constexpr int kMaxCanvas = 30000;  // pixels a side: what a widget and a scroll bar hold with ease

// The canvas paints the picture at the view's scale, only where it is exposed.
class Canvas : public QWidget {
public:
    explicit Canvas(TPictureView& view) : QWidget(nullptr), view_(view) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Dark));
        const QImage& image = view_.Image();
        if (image.isNull())
            return;
        const QSize size = this->size();
        const double scale = std::min(double(size.width()) / image.width(), double(size.height()) / image.height());
        const QSizeF shown(image.width() * scale, image.height() * scale);
        const QRectF target(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown);
        painter.setClipRect(event->rect());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
        // Only the part of the picture under the exposed rectangle is scaled.
        const QRectF exposed = QRectF(event->rect()).intersected(target);
        if (exposed.isEmpty())
            return;
        const QRectF from((exposed.left() - target.left()) / scale, (exposed.top() - target.top()) / scale,
                          exposed.width() / scale, exposed.height() / scale);
        painter.drawImage(exposed, image, from);
    }

private:
    TPictureView& view_;
};
}  // namespace

TPictureView::TPictureView(QWidget* owner, TDataSource* dataSource, Source source)
    : QWidget(owner, Qt::Window), source_(std::move(source))
{
    setObjectName(QStringLiteral("PictureView"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setBackgroundRole(QPalette::Dark);
    scroll_->setFocusPolicy(Qt::NoFocus);
    canvas_ = new Canvas(*this);
    scroll_->setWidget(canvas_);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->installEventFilter(this);
    layout->addWidget(scroll_);
    setFocusPolicy(Qt::StrongFocus);

    // Most of the screen it opens on, never more.
    const QScreen* on = owner ? owner->screen() : QApplication::primaryScreen();
    const QRect room = on ? on->availableGeometry() : QRect(0, 0, 800, 600);
    resize(room.size() * 3 / 4);
    move(room.center() - rect().center());

    link_ = std::make_unique<TViewLink>(*this);
    link_->SetDataSource(dataSource);
    Reload();
}

TPictureView::~TPictureView() = default;

void TPictureView::ScheduleReload()
{
    if (reloadPending_)
        return;
    reloadPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (reloadPending_)
            Reload();
    });
}

void TPictureView::Reload()
{
    reloadPending_ = false;
    why_.clear();
    image_ = source_.picture ? source_.picture(why_) : QImage();
    Relayout();
    UpdateTitle();
}

double TPictureView::Scale() const
{
    if (image_.isNull())
        return 1;
    if (!fit_)
        return zoom_;
    const QSize room = scroll_->maximumViewportSize();
    const double fit = std::min(double(room.width()) / image_.width(), double(room.height()) / image_.height());
    return std::min(1.0, fit);  // a small picture is shown at its own size
}

void TPictureView::Relayout()
{
    if (image_.isNull()) {
        canvas_->resize(scroll_->maximumViewportSize());
    } else {
        const double scale = Scale();
        canvas_->resize(std::clamp(int(std::lround(image_.width() * scale)), 1, kMaxCanvas),
                        std::clamp(int(std::lround(image_.height() * scale)), 1, kMaxCanvas));
    }
    canvas_->update();
}

void TPictureView::UpdateTitle()
{
    QString title = source_.position ? source_.position() : QString();
    if (title.isEmpty())
        title = QStringLiteral("No record");
    if (!image_.isNull())
        title += QStringLiteral(" - %1 x %2, %3%").arg(image_.width()).arg(image_.height()).arg(std::lround(Scale() * 100));
    else if (!why_.isEmpty())
        title += QStringLiteral(" - ") + why_;
    setWindowTitle(title);
}

void TPictureView::SetFit()
{
    fit_ = true;
    Relayout();
    UpdateTitle();
}

void TPictureView::SetZoom(double zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (!image_.isNull())
        zoom = std::min(zoom, double(kMaxCanvas) / std::max(image_.width(), image_.height()));
    fit_ = false;
    zoom_ = zoom;
    Relayout();
    UpdateTitle();
}

void TPictureView::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Space:
        if (source_.move)
            source_.move(Next);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Backspace:
        if (source_.move)
            source_.move(Prior);
        break;
    case Qt::Key_Home:
        if (source_.move && ctrl)
            source_.move(First);
        break;
    case Qt::Key_End:
        if (source_.move && ctrl)
            source_.move(Last);
        break;
    case Qt::Key_F:
        SetFit();
        break;
    case Qt::Key_1:
        SetZoom(1);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        SetZoom(Scale() * kWheelStep);
        break;
    case Qt::Key_Minus:
        SetZoom(Scale() / kWheelStep);
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TPictureView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Wheel && !image_.isNull()) {
        // The wheel zooms about the pointer: the picture's point under it stays under it.
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int steps = wheel->angleDelta().y() / 120;
        if (steps == 0)
            return true;
        const QPointF at = wheel->position();
        const QPointF onCanvas = canvas_->mapFrom(scroll_->viewport(), at.toPoint());
        const double before = Scale();
        SetZoom(before * std::pow(kWheelStep, steps));
        const double ratio = Scale() / before;
        scroll_->horizontalScrollBar()->setValue(int(onCanvas.x() * ratio - at.x()));
        scroll_->verticalScrollBar()->setValue(int(onCanvas.y() * ratio - at.y()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TPictureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fit_) {
        Relayout();
        UpdateTitle();
    }
}
