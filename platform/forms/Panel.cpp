/*
 * Paints a panel as a filled rectangle with up to two nested bevels. The setters store a value and
 * request a repaint only on a real change; Paint then fills the area and lets DrawBevel work
 * inwards, the outer bevel first.
 */
#include "platform/forms/Panel.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

TCustomPanel::TCustomPanel(QWidget* parent) : TCustomControl(parent)
{
    // Tells Qt not to clear the background, so Paint has to cover every pixel itself; its fillRect
    // does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBounds(0, 0, 185, 41);
}

void TCustomPanel::SetBevelOuter(TBevelCut cut)
{
    if (bevelOuter_ != cut) {
        bevelOuter_ = cut;
        update();
    }
}

void TCustomPanel::SetBevelInner(TBevelCut cut)
{
    if (bevelInner_ != cut) {
        bevelInner_ = cut;
        update();
    }
}

void TCustomPanel::SetBevelWidth(int width)
{
    // Zero and negative widths become 1; a bevel is switched off with bvNone instead.
    width = std::max(1, width);
    if (bevelWidth_ != width) {
        bevelWidth_ = width;
        update();
    }
}

void TCustomPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Paint(painter);
}

void TCustomPanel::resizeEvent(QResizeEvent* event)
{
    TCustomControl::resizeEvent(event);
    if (fullRepaint_)
        update();
}

namespace {
// Draws a bevel of the given width inside r and shrinks r past it.
void DrawBevel(QPainter& painter, QRect& r, TBevelCut cut, int width)
{
    if (cut == TPanelEnums::bvNone)
        return;
    const QPalette pal = QApplication::palette();
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    const QColor topLeft = cut == TPanelEnums::bvLowered ? dark : light;
    const QColor bottomRight = cut == TPanelEnums::bvLowered ? light : dark;
    // One ring per pixel of width, stopping early when a small panel has no room left.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        if (cut != TPanelEnums::bvSpace) {
            painter.setPen(topLeft);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(bottomRight);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
        }
        // Also runs for bvSpace, which therefore takes up room without drawing. A 185 by 41
        // rectangle leaves 183 by 39 after one ring.
        r.adjust(1, 1, -1, -1);
    }
}
}  // namespace

void TCustomPanel::Paint(QPainter& painter)
{
    QRect r = rect();
    painter.fillRect(r, Color());
    DrawBevel(painter, r, bevelOuter_, bevelWidth_);
    DrawBevel(painter, r, bevelInner_, bevelWidth_);
}
