#include "platform/forms/Form.h"

#include "platform/forms/Application.h"
#include "platform/forms/FormLoader.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <QTimer>

namespace {
QPointer<TForm>& ActiveFormSlot()
{
    static QPointer<TForm> form;
    return form;
}
}  // namespace

TForm* TForm::ActiveForm()
{
    return ActiveFormSlot().data();
}

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window)
{
    color_ = QApplication::palette().color(QPalette::Button);
    ApplyBounds();
}

void TForm::SetColor(const QColor& color)
{
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

bool TForm::SetEvent(const QString& name, TNotifyEvent handler)
{
    if (name == QLatin1String("OnCreate"))
        OnCreate = std::move(handler);
    else if (name == QLatin1String("OnActivate"))
        OnActivate = std::move(handler);
    else
        return false;
    return true;
}

QObject* TForm::FindComponent(const QString& name) const
{
    for (QObject* child : children())
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return findChild<QObject*>(name);
}

void TForm::InitializeFromDescription(const QString& resourcePath)
{
    LoadFormDescription(this, resourcePath);
    Fire(OnCreate, this);
}

void TForm::Show()
{
    show();
    raise();
    activateWindow();
}

QRect TForm::FitOnScreen(const QRect& outer, const QRect& screen)
{
    if (screen.isEmpty())
        return outer;
    // The size is kept when it fits, else cut to the screen's; then the window is moved in.
    QRect fitted(outer.topLeft(), outer.size().boundedTo(screen.size()));
    fitted.moveLeft(std::clamp(fitted.left(), screen.left(), screen.right() + 1 - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), screen.top(), screen.bottom() + 1 - fitted.height()));
    return fitted;
}

QRect TForm::Placement() const
{
    // The form's rectangle is in the screen's own units; with a scale factor (QT_SCALE_FACTOR, a
    // high-density screen) there are fewer of them, and the window is kept where it can be seen.
    const QRect outer(left_, top_, width_, height_);
    const QScreen* on = QGuiApplication::screenAt(outer.center());
    if (!on)
        on = QGuiApplication::screenAt(outer.topLeft());
    if (!on)
        on = QGuiApplication::primaryScreen();
    return on ? FitOnScreen(outer, on->availableGeometry()) : outer;
}

void TForm::ApplyBounds()
{
    // Until the window system reports its frame, the outer size is given to the client area;
    // FitFrame() takes the frame off once it is known.
    frameFitted_ = false;
    const QRect place = Placement();
    move(place.topLeft());
    resize(place.size());
    if (isVisible())
        FitFrame();
}

void TForm::FitFrame()
{
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const int dw = outer.width() - inner.width();
    const int dh = outer.height() - inner.height();
    if (dw > 0 || dh > 0) {
        const QRect place = Placement();
        resize(std::max(0, place.width() - dw), std::max(0, place.height() - dh));
        move(place.topLeft());
        frameFitted_ = true;
    }
}

void TForm::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!frameFitted_)
        QTimer::singleShot(0, this, [this] { FitFrame(); });
}

bool TForm::event(QEvent* e)
{
    const bool result = QWidget::event(e);
    // A window manager puts its frame around the window some time after it is shown; the
    // window then moves (into the frame), and the frame's size can be taken off.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && isVisible() && !frameFitted_)
        QTimer::singleShot(0, this, [this] {
            if (!frameFitted_)
                FitFrame();
        });
    if (e->type() == QEvent::WindowActivate && ActiveFormSlot() != this) {
        // Recorded first: a handler that fails (and shows an error box, whose closing gives the
        // activation back) does not run again until another form has been active.
        ActiveFormSlot() = this;
        Fire(OnActivate, this);
    }
    return result;
}

void TForm::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    if (e->isAccepted())
        emit Closed();
}
