// A top-level window built from a form description. Left/Top/Width/Height are the window's outer
// position and size (frame included, as far as the window system tells the frame); the creation
// handler runs after every component is loaded, the activation handler each time the window
// becomes the application's active form (see ActiveForm()).
#pragma once

#include "platform/core/Component.h"

#include <QColor>
#include <QWidget>

class TForm : public QWidget, public TComponentHooks {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(int TextHeight READ TextHeight WRITE SetTextHeight)
    Q_PROPERTY(bool OldCreateOrder READ OldCreateOrder WRITE SetOldCreateOrder)

public:
    explicit TForm(QWidget* owner = nullptr);

    QString Name() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v) { left_ = v; ApplyBounds(); }
    void SetTop(int v) { top_ = v; ApplyBounds(); }
    void SetWidth(int v) { width_ = v; ApplyBounds(); }
    void SetHeight(int v) { height_ = v; ApplyBounds(); }
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int v) { pixelsPerInch_ = v; }
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int v) { textHeight_ = v; }
    bool OldCreateOrder() const { return oldCreateOrder_; }
    void SetOldCreateOrder(bool v) { oldCreateOrder_ = v; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;
    bool SetEvent(const QString& name, TNotifyEvent handler) override;

    // Finds an owned component by name (nullptr when there is none).
    QObject* FindComponent(const QString& name) const;

    // Shows the window and brings it to the front.
    void Show();

    // The application's active form: the form that was activated last. Only forms count: when a
    // message box or a dialog closes and the window system gives the activation back to the form
    // it was shown over, or the whole program comes back to the front, the active form has not
    // changed and OnActivate does not run again. Null before the first activation and after the
    // active form is gone.
    static TForm* ActiveForm();

    // outer moved (and cut to size when it is larger) so that it lies inside screen.
    static QRect FitOnScreen(const QRect& outer, const QRect& screen);
    // Where the window goes: the form's rectangle, kept inside the screen it lies on.
    QRect Placement() const;

signals:
    void Closed();

protected:
    // Builds the components from the description resource, then runs OnCreate.
    void InitializeFromDescription(const QString& resourcePath);

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void ApplyBounds();
    void FitFrame();

    int left_ = 0, top_ = 0, width_ = 320, height_ = 240;
    QColor color_;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
    bool oldCreateOrder_ = false;
    bool frameFitted_ = false;
};
