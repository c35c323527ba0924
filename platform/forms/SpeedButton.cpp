/*
 * Runs a push button that takes no focus and follows the mouse from press to release. A left press
 * starts a capture, moves switch the state between down and up, and a release inside the button
 * fires OnClick; losing the window, being hidden or being disabled cancels the press without a
 * click. The state, the enabled flag and the hover mark together select the glyph cell and the
 * frame that Paint draws.
 */
#include "platform/forms/SpeedButton.h"

#include "platform/forms/EventErrors.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

TSpeedButton::TSpeedButton(QWidget* parent) : TCustomControl(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBounds(0, 0, 23, 22);
}

// Accepts OnClick alone; the false result lets the form loader report any other event name as an
// error.
bool TSpeedButton::SetEvent(const QString& name, TNotifyEvent handler)
{
    if (name != QLatin1String("OnClick"))
        return false;
    OnClick = std::move(handler);
    return true;
}

void TSpeedButton::SetGlyph(const QImage& glyph)
{
    glyph_ = glyph;
    BuildCells();
    update();
}

void TSpeedButton::SetNumGlyphs(int n)
{
    // The glyph image holds one to four pictures side by side. The cells depend on this count as
    // well as on the image, so both setters rebuild them.
    n = std::clamp(n, 1, 4);
    if (n == numGlyphs_)
        return;
    numGlyphs_ = n;
    BuildCells();
    update();
}

void TSpeedButton::SetFlat(bool on)
{
    if (flat_ == on)
        return;
    flat_ = on;
    update();
}

void TSpeedButton::BuildCells()
{
    cells_.clear();
    if (glyph_.isNull())
        return;
    // Integer division: an image 36 wide with 2 glyphs gives cells of 18, and with 37 the last
    // column is dropped. An image narrower than the count gives no cells, and the button is
    // painted without a picture.
    const int cellWidth = glyph_.width() / numGlyphs_;
    if (cellWidth <= 0)
        return;
    // The bottom-left pixel names the transparent colour, as in every glyph of the platform.
    QImage argb = glyph_.convertToFormat(QImage::Format_ARGB32);
    // Read once, before any pixel is changed, and applied to all the cells. The ARGB32 conversion
    // above is what allows a row to be treated as QRgb values, where 0 is fully transparent.
    const QRgb transparent = argb.pixel(0, argb.height() - 1);
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] == transparent)
                line[x] = 0;
    }
    for (int i = 0; i < numGlyphs_; ++i)
        cells_.push_back(QPixmap::fromImage(argb.copy(i * cellWidth, 0, cellWidth, argb.height())));
}

int TSpeedButton::GlyphCell() const
{
    int cell = 0;
    if (!isEnabled())
        cell = 1;
    else if (state_ == TButtonState::bsDown)
        cell = 2;
    else if (state_ == TButtonState::bsExclusive)
        cell = 3;
    // A missing picture falls back to the first: a pressed button asks for cell 2, but with 2
    // glyphs it shows cell 0.
    return cell < numGlyphs_ ? cell : 0;
}

void TSpeedButton::Click()
{
    Fire(OnClick, this);
}

void TSpeedButton::SetState(TButtonState state)
{
    if (state_ == state)
        return;
    state_ = state;
    update();
}

void TSpeedButton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
    // The handler above runs for each mouse button and may disable this one, so the enabled state
    // is tested only afterwards.
    if (button == Qt::LeftButton && isEnabled()) {
        BeginCapture();
        SetState(TButtonState::bsDown);
    }
}

void TSpeedButton::MouseMove(Qt::KeyboardModifiers, int x, int y)
{
    // Dragging off the button raises it and dragging back presses it again, as long as the capture
    // lasts.
    if (capture_)
        SetState(rect().contains(x, y) ? TButtonState::bsDown : TButtonState::bsUp);
}

void TSpeedButton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (button != Qt::LeftButton || !capture_)
        return;
    // The capture is ended and the button raised before the click, so a handler that hides or
    // disables the button finds no press left to cancel.
    EndCapture();
    const bool click = rect().contains(x, y);
    SetState(TButtonState::bsUp);
    if (click)
        Click();
}

void TSpeedButton::CancelMode()
{
    if (!capture_)
        return;
    EndCapture();
    SetState(TButtonState::bsUp);
}

void TSpeedButton::BeginCapture()
{
    capture_ = true;
    // Moves without a button held reach the button too, so a release that went elsewhere is
    // noticed at the next move.
    trackingBefore_ = hasMouseTracking();
    setMouseTracking(true);
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    // The window is remembered so that the filter is later removed from the same object it was
    // installed on.
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
}

void TSpeedButton::EndCapture()
{
    capture_ = false;
    // Puts back the tracking setting found when the capture began.
    setMouseTracking(trackingBefore_);
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = nullptr;
}

bool TSpeedButton::eventFilter(QObject* watched, QEvent* event)
{
    if (capture_ && watched == watchedWindow_) {
        switch (event->type()) {
        case QEvent::WindowBlocked:     // a modal window opened over ours: it gets the release
        case QEvent::WindowDeactivate:  // another window took the mouse and the keyboard
        case QEvent::Hide:
            CancelMode();
            break;
        default:
            break;
        }
    }
    // The event is only observed and passed on, so the window still handles it.
    return TCustomControl::eventFilter(watched, event);
}

void TSpeedButton::hideEvent(QHideEvent* event)
{
    CancelMode();
    TCustomControl::hideEvent(event);
}

void TSpeedButton::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    ReportHandlerErrors([&] { MouseDown(event->button(), event->modifiers(), p.x(), p.y()); });
}

void TSpeedButton::mouseMoveEvent(QMouseEvent* event)
{
    // Checked before MouseMove, which would otherwise press the button again with no mouse button
    // held.
    if (capture_ && !event->buttons().testFlag(Qt::LeftButton))
        CancelMode();  // the release went to another window: the grab was lost
    const QPoint p = event->position().toPoint();
    ReportHandlerErrors([&] { MouseMove(event->modifiers(), p.x(), p.y()); });
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    ReportHandlerErrors([&] { MouseUp(event->button(), event->modifiers(), p.x(), p.y()); });
}

void TSpeedButton::enterEvent(QEnterEvent* event)
{
    mouseInside_ = true;
    // Hovering changes only the frame of a flat button, so others skip the repaint.
    if (flat_)
        update();
    TCustomControl::enterEvent(event);
}

void TSpeedButton::leaveEvent(QEvent* event)
{
    mouseInside_ = false;
    if (flat_)
        update();
    TCustomControl::leaveEvent(event);
}

void TSpeedButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            CancelMode();  // a disabled button never hears the release
        update();
    }
    TCustomControl::changeEvent(event);
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Paint(painter);
}

void TSpeedButton::Paint(QPainter& painter)
{
    const QPalette pal = QApplication::palette();
    const QRect r = rect();
    // Both states share the sunken frame and the shifted glyph.
    const bool down = state_ == TButtonState::bsDown || state_ == TButtonState::bsExclusive;
    painter.fillRect(r, Color());
    // A flat button gets its frame only while down, or while enabled with the mouse over it.
    const bool framed = !flat_ || down || (mouseInside_ && isEnabled());
    if (framed && r.width() > 1 && r.height() > 1) {
        // A 3-D edge: light above and left, dark below and right; swapped while pressed.
        const QColor topLeft = pal.color(down ? QPalette::Shadow : QPalette::Light);
        const QColor bottomRight = pal.color(down ? QPalette::Light : QPalette::Shadow);
        const QColor innerBottomRight = pal.color(QPalette::Dark);
        painter.setPen(topLeft);
        // The top and left lines stop one pixel short, leaving the two shared corners to the lines
        // drawn next.
        painter.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        painter.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        painter.setPen(bottomRight);
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
        // The second, inner dark line is for a raised button that is not flat, and needs at least
        // 3 pixels each way.
        if (!flat_ && !down && r.width() > 2 && r.height() > 2) {
            painter.setPen(innerBottomRight);
            painter.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
            painter.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
        }
    }
    const int cell = GlyphCell();
    // False when there are no cells, as with a null glyph.
    if (cell < static_cast<int>(cells_.size())) {
        const QPixmap& pm = cells_[cell];
        // A 16 by 16 picture on a 23 by 22 button lands at (3, 3), and at (4, 4) while down.
        QPoint at((r.width() - pm.width()) / 2, (r.height() - pm.height()) / 2);
        if (down)
            at += QPoint(1, 1);
        painter.drawPixmap(at, pm);
    }
}
