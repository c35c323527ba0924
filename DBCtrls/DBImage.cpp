#include "DBCtrls/DBImage.h"

#include "DBCtrls/DBCtrlsConsts.h"
#include "DBCtrls/FieldDataLink.h"
#include "platform/core/Stream.h"
#include "platform/db/Field.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "platform/forms/EventErrors.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>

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
    const bool failedBefore = HoldsFailedValue();
    if (!failedBefore)
        failedBytes_ = QByteArray();
    // A value already refused (entering the edit state, a post that left it) shows the label
    // again without a second decode or a second report.
    if (!autoDisplay_ || failedBefore)
        return;
    try {
        LoadFieldPicture();
    } catch (...) {
        // The link clears the mark only when this callback returns; after a failed load no
        // change may stay pending either. The error is reported here rather than thrown through
        // the data source, whose notice would then miss the controls after this one.
        DropPendingChange();
        const std::exception_ptr error = std::current_exception();
        ReportHandlerErrors([&] { std::rethrow_exception(error); });
    }
}

void TDBImage::LoadFieldPicture()
{
    TField* field = fieldLink_->Field();
    if (field && !field->IsBlob())
        return;
    auto* blob = dynamic_cast<TBlobField*>(field);
    try {
        LoadScope load(loading_);
        DecodeStoredPicture(field, *displayPicture_, DecodeBound());
    } catch (...) {
        try {
            failedBytes_ = blob ? blob->AsBytes() : QByteArray();
        } catch (...) {
            failedBytes_ = QByteArray();  // unreadable: the decoder's error is the one to report
        }
        throw;
    }
    failedBytes_ = QByteArray();
    if (blob && displayPicture_->Graphic())
        shownBytes_ = blob->AsBytes();
    DropPendingChange();
}

void TDBImage::StorePicture(const QByteArray& value, const std::function<void()>& store)
{
    if (!autoDisplay_ || fieldLink_->ChangePending() || (displayPicture_->Graphic() && !ShowsFieldValue())) {
        // What is shown is not the field's value to give back (an edit stays until the field
        // changes): decoded only to be refused; the field's change shows it as ever.
        TPicture probe;
        DecodeStoredPicture(&value, probe, DecodeBound());
        store();
        return;
    }
    try {
        {
            LoadScope load(loading_);
            displayPicture_->Assign(static_cast<const TGraphic*>(nullptr));
            DecodeStoredPicture(&value, *displayPicture_, DecodeBound());
        }
        if (displayPicture_->Graphic())
            shownBytes_ = value;  // the field's change that follows finds them shown
        store();
    } catch (...) {
        if (!ShowsFieldValue())
            HandleDataChange(this);  // the field's value, shown again as a change of it shows it
        throw;
    }
    if (ShowsFieldValue())
        failedBytes_ = QByteArray();
}

bool TDBImage::HoldsFailedValue() const
{
    if (failedBytes_.isEmpty())
        return false;
    auto* blob = dynamic_cast<TBlobField*>(fieldLink_->Field());
    try {
        return blob && !blob->IsNull() && blob->AsBytes() == failedBytes_;
    } catch (...) {
        return false;  // unreadable now: a load reports that
    }
}

QSize TDBImage::DecodeBound() const
{
    const QScreen* on = screen();
    const QSize screenSize = on ? (QSizeF(on->size()) * on->devicePixelRatio()).toSize() : QSize();
    return screenSize.expandedTo(ClientRect().size());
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
    // An edit over a stored value that could not be shown replaces it, as over a shown one.
    if (loading_ == 0 && (pictureIsLoaded_ || !failedBytes_.isEmpty()))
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

// ---------------------------------------------------------------- double-click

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
