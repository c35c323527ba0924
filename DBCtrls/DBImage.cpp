#include "DBCtrls/DBImage.h"

#include "DBCtrls/DBCtrlsConsts.h"
#include "DBCtrls/FieldDataLink.h"
#include "platform/core/Stream.h"
#include "platform/db/Field.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/RasterGraphic.h"
#include "platform/forms/EventErrors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <cmath>

namespace {
// Width of the sunken client edge and of the plain border.
constexpr int kClientEdge = 2;
constexpr int kPlainBorder = 1;

// Marks a change of the picture as a load rather than an edit.
struct LoadScope {
    int& depth;
    explicit LoadScope(int& d) : depth(d) { ++depth; }
    ~LoadScope() { --depth; }
};
}  // namespace

TDBImage::TDBImage(QWidget* parent) : TCustomControl(parent)
{
    // Opaque: the paint covers the whole control, so nothing is erased before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBounds(Left(), Top(), 105, 105);
    SetTabStop(true);
    SetColor(QApplication::palette().color(QPalette::Base));  // clWindow, not the parent's colour

    displayPicture_ = std::make_unique<TPicture>();
    displayPicture_->OnChange = MethodRef(this, &TDBImage::HandlePictureChange);

    borderStyle_ = TBorderStyleEnums::bsSingle;
    autoDisplay_ = true;
    center_ = true;

    fieldLink_ = std::make_unique<TFieldDataLink>();
    fieldLink_->SetControl(this);
    fieldLink_->OnDataChange = MethodRef(this, &TDBImage::HandleDataChange);
    fieldLink_->OnUpdateData = MethodRef(this, &TDBImage::WritePictureToField);

    quickDraw_ = true;
    ApplyBorder();
    // The label may show the component name.
    connect(this, &QObject::objectNameChanged, this, [this] {
        if (!pictureIsLoaded_)
            Invalidate();
    });
}

TDBImage::~TDBImage()
{
    displayPicture_.reset();
    fieldLink_.reset();
}

bool TDBImage::SetEvent(const QString& name, TNotifyEvent handler)
{
    TNotifyEvent* events[] = {&OnClick, &OnDblClick, &OnEnter, &OnExit};
    const char* names[] = {"OnClick", "OnDblClick", "OnEnter", "OnExit"};
    for (size_t i = 0; i < std::size(events); ++i) {
        if (name == QLatin1String(names[i])) {
            *events[i] = std::move(handler);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- properties

void TDBImage::SetAutoDisplay(bool on)
{
    if (autoDisplay_ == on)
        return;
    autoDisplay_ = on;
    if (on)
        LoadFieldPicture();
}

void TDBImage::SetBorderStyle(TBorderStyle style)
{
    if (borderStyle_ == style)
        return;
    borderStyle_ = style;
    ApplyBorder();  // our counterpart of building the window again with its new frame
}

void TDBImage::SetCtl3D(bool on)
{
    if (ctl3D_ == on)
        return;
    ctl3D_ = on;
    ApplyBorder();
}

void TDBImage::ApplyBorder()
{
    int m = 0;
    if (borderStyle_ == TBorderStyleEnums::bsSingle)
        m = ctl3D_ ? kClientEdge : kPlainBorder;
    setContentsMargins(m, m, m, m);
    Invalidate();
}

void TDBImage::SetCenter(bool on)
{
    if (center_ != on) {
        center_ = on;
        Invalidate();
    }
}

void TDBImage::SetStretch(bool on)
{
    if (stretch_ != on) {
        stretch_ = on;
        Invalidate();
    }
}

void TDBImage::SetProportional(bool on)
{
    if (proportional_ != on) {
        proportional_ = on;
        Invalidate();
    }
}

QString TDBImage::DataField() const
{
    return fieldLink_->FieldName();
}

void TDBImage::SetDataField(const QString& name)
{
    fieldLink_->SetFieldName(name);
}

TDataSource* TDBImage::DataSource() const
{
    return fieldLink_ ? fieldLink_->DataSource() : nullptr;
}

void TDBImage::SetDataSource(TDataSource* source)
{
    fieldLink_->SetDataSource(source);
    disconnect(sourceDestroyed_);
    if (source)
        sourceDestroyed_ = connect(source, &QObject::destroyed, this, [this](QObject* gone) { Notification(gone); });
}

bool TDBImage::ReadOnly() const
{
    return fieldLink_->ReadOnly();
}

void TDBImage::SetReadOnly(bool on)
{
    fieldLink_->SetReadOnly(on);
}

void TDBImage::Notification(QObject* component)
{
    // The data source detaches its links as it goes; this catches any reference left.
    if (fieldLink_ && component && component == static_cast<QObject*>(fieldLink_->DataSource()))
        SetDataSource(nullptr);
}

// ---------------------------------------------------------------- binding

void TDBImage::HandleDataChange(QObject*)
{
    if (ignoreDataChange_)
        return;
    if (autoDisplay_ && ShowsFieldValue()) {
        DropPendingChange();
        return;
    }
    {
        LoadScope load(loading_);
        displayPicture_->Assign(static_cast<const TGraphic*>(nullptr));
    }
    pictureIsLoaded_ = false;
    if (!autoDisplay_)
        return;
    try {
        LoadFieldPicture();
    } catch (...) {
        // The link clears the mark only when this callback returns; after a failed load no
        // change may stay pending either.
        DropPendingChange();
        throw;
    }
}

void TDBImage::LoadFieldPicture()
{
    TField* field = fieldLink_->Field();
    if (field && !field->IsBlob())
        return;
    {
        LoadScope load(loading_);
        DecodeStoredPicture(field, *displayPicture_);
    }
    if (auto* blob = dynamic_cast<TBlobField*>(field); blob && displayPicture_->Graphic())
        shownBytes_ = blob->AsBytes();
    DropPendingChange();
}

bool TDBImage::ShowsFieldValue() const
{
    auto* blob = dynamic_cast<TBlobField*>(fieldLink_->Field());
    if (!blob || !pictureIsLoaded_ || shownBytes_.isEmpty())
        return false;
    // shownBytes_ keeps its buffer alive, so no other value can have come to lie at its address.
    const QByteArray now = blob->AsBytes();
    return now.constData() == shownBytes_.constData() && now.size() == shownBytes_.size();
}

void TDBImage::DropPendingChange()
{
    if (!fieldLink_->ChangePending())
        return;
    ignoreDataChange_ = true;
    try {
        fieldLink_->ResetField();
    } catch (...) {
        ignoreDataChange_ = false;
        throw;
    }
    ignoreDataChange_ = false;
}

void TDBImage::HandlePictureChange(QObject*)
{
    shownBytes_ = QByteArray();
    if (loading_ == 0 && pictureIsLoaded_)
        fieldLink_->MarkModified();
    pictureIsLoaded_ = true;
    ++pictureGeneration_;
    scaled_ = QImage();
    Invalidate();
}

void TDBImage::WritePictureToField(QObject*)
{
    TField* field = fieldLink_->Field();
    if (!field)
        return;
    const auto* bitmap = dynamic_cast<const TBitmap*>(displayPicture_->Graphic());
    if (!bitmap) {
        field->Clear();
        return;
    }
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (!blob)
        throw EConvertError(QString::fromLatin1(DBCtrlsConsts::SAssignError)
                                .arg(QLatin1String(bitmap->ClassName()), QString::fromLatin1(field->metaObject()->className())));
    blob->AssignFromWriter([bitmap](TStream& stream) { bitmap->SaveToStream(stream); });
}

// ---------------------------------------------------------------- painting

QRect TDBImage::ComputeFitRect(int w, int h, int cw, int ch, bool center)
{
    int fw = w, fh = h;
    if (w > cw || h > ch) {
        if (w > 0 && h > 0) {
            const double ratio = static_cast<double>(w) / h;
            const long double r = ratio;  // extended precision for the quotient and the product
            if (h < w) {
                fw = cw;
                fh = static_cast<int>(std::trunc(cw / r));
                if (fh > ch) {
                    fh = ch;
                    fw = static_cast<int>(std::trunc(ch * r));
                }
            } else {
                fh = ch;
                fw = static_cast<int>(std::trunc(ch * r));
                if (fw > cw) {
                    fw = cw;
                    fh = static_cast<int>(std::trunc(cw / r));
                }
            }
        } else {
            fw = cw;
            fh = ch;
        }
    }
    QRect rect(0, 0, fw, fh);
    if (center)
        rect.translate((cw - fw) / 2, (ch - fh) / 2);  // integer division truncates toward zero
    return rect;
}

QString TDBImage::LabelText() const
{
    const TField* field = fieldLink_ ? fieldLink_->Field() : nullptr;
    const QString text = field ? field->DisplayLabel() : objectName();
    return QLatin1Char('(') + text + QLatin1Char(')');
}

bool TDBImage::IsActiveControl() const
{
    const QWidget* top = window();
    return top && top != this && top->focusWidget() == this;
}

void TDBImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The border, outside the client area.
    const QRect outer = rect();
    if (borderStyle_ == TBorderStyleEnums::bsSingle && outer.width() > 1 && outer.height() > 1) {
        const QPalette pal = QApplication::palette();
        if (ctl3D_) {
            // A sunken edge: shadow then dark shadow along the top and left, light then face below
            // and right.
            const QColor colours[4] = {pal.color(QPalette::Dark), pal.color(QPalette::Shadow),
                                       pal.color(QPalette::Light), pal.color(QPalette::Midlight)};
            QRect r = outer;
            for (int ring = 0; ring < 2 && r.width() > 1 && r.height() > 1; ++ring) {
                painter.setPen(colours[ring]);
                painter.drawLine(r.left(), r.top(), r.right() - 1, r.top());
                painter.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
                painter.setPen(colours[2 + ring]);
                painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
                painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
                r.adjust(1, 1, -1, -1);
            }
        } else {
            painter.setPen(pal.color(QPalette::WindowText));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(outer.adjusted(0, 0, -1, -1));
        }
    }
    const QRect client = ClientRect();
    if (client.isEmpty())
        return;
    painter.setClipRect(client);
    painter.translate(client.topLeft());
    ReportHandlerErrors([&] { Paint(painter); });
}

void TDBImage::DrawGraphic(QPainter& painter, const TGraphic& graphic, const QRect& target)
{
    if (target.isEmpty())
        return;
    const auto* raster = dynamic_cast<const TRasterGraphic*>(&graphic);
    if (!raster) {
        graphic.Draw(painter, target);
        return;
    }
    // The picture's own pixels (shared, not copied) hold it for the paint.
    const QImage image = raster->Image();
    if (image.size() == target.size()) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    if (scaled_.isNull() || scaledGeneration_ != pictureGeneration_ || scaledSize_ != target.size()) {
        scaled_ = image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledGeneration_ = pictureGeneration_;
        scaledSize_ = target.size();
    }
    painter.drawImage(target.topLeft(), scaled_);
}

void TDBImage::Paint(QPainter& painter)
{
    const QRect client(0, 0, ClientRect().width(), ClientRect().height());
    const QBrush brush(Color(), Qt::SolidPattern);
    if (pictureIsLoaded_) {
        const TGraphic* graphic = displayPicture_->Graphic();
        const bool empty = !graphic || graphic->Empty();
        if (stretch_) {
            if (empty)
                painter.fillRect(client, brush);
            else
                DrawGraphic(painter, *graphic, client);
        } else if (proportional_) {
            painter.fillRect(client, brush);
            if (!empty)
                DrawGraphic(painter, *graphic,
                            ComputeFitRect(graphic->Width(), graphic->Height(), client.width(), client.height(), center_));
        } else {
            // Natural size. The area around the picture takes the brush; so does the area under a
            // transparent picture, which has nothing else to show through.
            painter.fillRect(client, brush);
            if (!empty) {
                QRect r(0, 0, graphic->Width(), graphic->Height());
                if (center_)
                    r.translate((client.width() - r.width()) / 2, (client.height() - r.height()) / 2);
                DrawGraphic(painter, *graphic, r);
            }
        }
    } else {
        painter.setFont(font());
        const QString text = LabelText();
        const QFontMetrics metrics(font());
        const int tw = metrics.horizontalAdvance(text);
        const int th = metrics.height();
        painter.fillRect(client, brush);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect textRect((client.right() + 1 - tw) / 2, (client.bottom() + 1 - th) / 2, tw, th);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    if (IsActiveControl()) {
        painter.setPen(QApplication::palette().color(QPalette::WindowText));  // clWindowFrame
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(client.adjusted(0, 0, -1, -1));
    }
}

void TDBImage::resizeEvent(QResizeEvent* event)
{
    TCustomControl::resizeEvent(event);
    Invalidate();
}

// ---------------------------------------------------------------- focus and mouse

void TDBImage::focusInEvent(QFocusEvent* event)
{
    Invalidate();
    TCustomControl::focusInEvent(event);
}

void TDBImage::focusOutEvent(QFocusEvent* event)
{
    Invalidate();
    TCustomControl::focusOutEvent(event);
}

void TDBImage::DblClick()
{
    Fire(OnDblClick, this);
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        DblClick();  // the editing handler around this reports an error
    else
        TCustomControl::mouseDoubleClickEvent(event);
}
