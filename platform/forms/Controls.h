// Base of our visual controls: a QWidget that the form loader can build and that carries the
// published position, size, tab and colour properties every control shares. Left/Top/Width/Height
// are the widget's geometry in its parent's client coordinates.
#pragma once

#include "platform/core/Component.h"

#include <QColor>
#include <QWidget>

// Reading order of a control.
enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

class TCustomControl : public QWidget, public TComponentHooks {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)

public:
    explicit TCustomControl(QWidget* parent = nullptr);

    QString Name() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }
    QObject* Owner() const { return parent(); }

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    // Every change of position or size goes through here, so a control can adjust it.
    virtual void SetBounds(int left, int top, int width, int height);

    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool on);
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }

    QColor Color() const { return color_; }
    virtual void SetColor(const QColor& color);

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool on) { setEnabled(on); }
    bool Visible() const { return isVisibleTo(parentWidget()) || !testAttribute(Qt::WA_WState_Hidden); }
    void SetVisible(bool on) { setVisible(on); }
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool on);

    TBiDiMode BiDiMode() const { return biDiMode_; }
    void SetBiDiMode(TBiDiMode mode) { biDiMode_ = mode; }

    // Repaints the whole control.
    void Invalidate() { update(); }
    bool Focused() const { return hasFocus(); }
    // Gives the control the keyboard focus (the platform's SetFocus).
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

private:
    void ApplyToolTip();

    QColor color_;
    QString hint_;
    bool showHint_ = false;
    int tabOrder_ = -1;
    TBiDiMode biDiMode_ = TBiDiMode::bdLeftToRight;
};

namespace ClassRegistry {
// Registers a widget class, whose constructor takes the parent widget, by its class name.
template <typename T>
bool AddWidget(const QString& className)
{
    Register(className, [](QObject* owner) -> QObject* {
        return new T(owner && owner->isWidgetType() ? static_cast<QWidget*>(owner) : nullptr);
    });
    return true;
}
}  // namespace ClassRegistry

// The system colours a form description may name (clBtnFace, clWindow, clWindowText, ...),
// mapped onto the application palette; plain colours (clBlack, clOlive, ...) too.
bool ColorFromName(const QString& name, QColor* color);
