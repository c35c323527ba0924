// TSpeedButton: a flat or raised push button that shows a glyph and never takes the focus.
// It clicks when the left button is released over it, looks pressed while the left button is
// held over it, and draws the glyph's first cell when enabled and its second when disabled.
// The glyph is a strip of NumGlyphs equal cells; the colour of its bottom-left pixel is transparent.
// A press also ends without a click whenever the release cannot come: the button is disabled or
// hidden, a modal window blocks its window, its window loses the activation, or a mouse move
// arrives with the left button up (CancelMode).
#pragma once

#include "platform/forms/Controls.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <vector>

class QPainter;

enum class TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

class TSpeedButton : public TCustomControl {
    Q_OBJECT
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    const QImage& Glyph() const { return glyph_; }
    void SetGlyph(const QImage& glyph);
    // Number of cells in the glyph strip: 1 to 4 (up, disabled, down, exclusive).
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int n);
    bool Flat() const { return flat_; }
    void SetFlat(bool on);

    // How the button is shown: bsDown while the left button is held over it.
    TButtonState State() const { return state_; }
    // True from a left-button press on the button until its release.
    bool MouseCapture() const { return capture_; }
    // The cell of the glyph strip the button draws in its present state.
    int GlyphCell() const;

    // Raises OnClick.
    virtual void Click();
    // Ends a press without a click: the button shows itself up and lets go of the mouse. Does
    // nothing when no press is under way.
    virtual void CancelMode();

    TNotifyEvent OnClick;
    // Raised first in a mouse press, before the button shows itself pressed.
    std::function<void(QObject* Sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown;
    bool SetEvent(const QString& name, TNotifyEvent handler) override;

protected:
    // The platform's mouse operations; overrides call these first.
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Draws the face, the frame and the glyph.
    virtual void Paint(QPainter& painter);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Watches the button's window while a press is under way.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetState(TButtonState state);
    void BeginCapture();
    void EndCapture();
    void BuildCells();

    QImage glyph_;
    std::vector<QPixmap> cells_;  // the glyph's cells with the transparent colour masked out
    int numGlyphs_ = 1;
    bool flat_ = false;
    bool capture_ = false;
    bool trackingBefore_ = false;
    QPointer<QWidget> watchedWindow_;  // the window watched while captured
    bool mouseInside_ = false;
    TButtonState state_ = TButtonState::bsUp;
};
