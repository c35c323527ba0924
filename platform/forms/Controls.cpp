#include "platform/forms/Controls.h"

#include <QApplication>
#include <QHash>
#include <QPalette>

TCustomControl::TCustomControl(QWidget* parent) : QWidget(parent)
{
    color_ = QApplication::palette().color(QPalette::Button);
    setAutoFillBackground(false);
}

void TCustomControl::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, std::max(0, width), std::max(0, height));
}

void TCustomControl::SetTabStop(bool on)
{
    // Tab reaches a tab stop; a click focuses a control only when the control itself takes the
    // focus in its press handling (the toolkit's click focus would take it for any button).
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
}

void TCustomControl::SetColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void TCustomControl::SetHint(const QString& hint)
{
    hint_ = hint;
    ApplyToolTip();
}

void TCustomControl::SetShowHint(bool on)
{
    showHint_ = on;
    ApplyToolTip();
}

void TCustomControl::ApplyToolTip()
{
    setToolTip(showHint_ ? hint_ : QString());
}

bool ColorFromName(const QString& name, QColor* color)
{
    const QPalette pal = QApplication::palette();
    static const QHash<QString, QPalette::ColorRole> roles = {
        {QStringLiteral("clBtnFace"), QPalette::Button},
        {QStringLiteral("clWindow"), QPalette::Base},
        {QStringLiteral("clWindowText"), QPalette::Text},
        {QStringLiteral("clBtnText"), QPalette::ButtonText},
        {QStringLiteral("clHighlight"), QPalette::Highlight},
        {QStringLiteral("clHighlightText"), QPalette::HighlightedText},
        {QStringLiteral("clBtnShadow"), QPalette::Dark},
        {QStringLiteral("clBtnHighlight"), QPalette::Light},
        {QStringLiteral("clInfoBk"), QPalette::ToolTipBase},
        {QStringLiteral("clInfoText"), QPalette::ToolTipText},
    };
    if (const auto it = roles.constFind(name); it != roles.constEnd()) {
        *color = pal.color(*it);
        return true;
    }
    static const QHash<QString, QRgb> plain = {
        {QStringLiteral("clBlack"), 0x000000}, {QStringLiteral("clMaroon"), 0x800000},
        {QStringLiteral("clGreen"), 0x008000}, {QStringLiteral("clOlive"), 0x808000},
        {QStringLiteral("clNavy"), 0x000080}, {QStringLiteral("clPurple"), 0x800080},
        {QStringLiteral("clTeal"), 0x008080}, {QStringLiteral("clGray"), 0x808080},
        {QStringLiteral("clSilver"), 0xC0C0C0}, {QStringLiteral("clRed"), 0xFF0000},
        {QStringLiteral("clLime"), 0x00FF00}, {QStringLiteral("clYellow"), 0xFFFF00},
        {QStringLiteral("clBlue"), 0x0000FF}, {QStringLiteral("clFuchsia"), 0xFF00FF},
        {QStringLiteral("clAqua"), 0x00FFFF}, {QStringLiteral("clWhite"), 0xFFFFFF},
    };
    if (const auto it = plain.constFind(name); it != plain.constEnd()) {
        *color = QColor::fromRgb(*it);
        return true;
    }
    return false;
}
