// TCustomPanel: a container control that fills itself with its colour and can draw a raised or
// lowered bevel inside its edge. Base of bars that carry their own child controls.
#pragma once

#include "platform/forms/Controls.h"

class QPainter;

class TPanelEnums {
    Q_GADGET
public:
    enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TBevelCut)
};
using TBevelCut = TPanelEnums::TBevelCut;

class TCustomPanel : public TCustomControl {
    Q_OBJECT
    Q_PROPERTY(TPanelEnums::TBevelCut BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(TPanelEnums::TBevelCut BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
public:
    explicit TCustomPanel(QWidget* parent = nullptr);

    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut cut);
    TBevelCut BevelInner() const { return bevelInner_; }
    void SetBevelInner(TBevelCut cut);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int width);
    // Repaint everything on a resize (true) or only what the resize uncovered (false).
    bool FullRepaint() const { return fullRepaint_; }
    void SetFullRepaint(bool on) { fullRepaint_ = on; }

protected:
    // Fills the client area and draws the bevels.
    virtual void Paint(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TBevelCut bevelOuter_ = TPanelEnums::bvRaised;
    TBevelCut bevelInner_ = TPanelEnums::bvNone;
    int bevelWidth_ = 1;
    bool fullRepaint_ = true;
};
