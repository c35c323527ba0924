#include "DBCtrls/FieldDataLink.h"

#include "platform/db/DataSet.h"
#include "platform/db/Field.h"
#include "platform/forms/Controls.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

TFieldDataLink::TFieldDataLink(QObject* parent) : QObject(parent)
{
    SetBufferCount(1);
    SetVisualControl(true);
}

void TFieldDataLink::SetFieldName(const QString& name)
{
    if (name == fieldName_)
        return;
    fieldName_ = name;
    ResolveField();
}

bool TFieldDataLink::CanModify() const
{
    return !ReadOnly() && field_ && field_->CanModify();
}

bool TFieldDataLink::BeginEdit()
{
    if (CanModify())
        Edit();
    return editing_;
}

void TFieldDataLink::ResolveField()
{
    if (Active() && !fieldName_.isEmpty()) {
        field_ = nullptr;  // directly: re-resolving always produces StoreField's notices
        TDataSet* dataSet = DataSource()->DataSet();
        TField* found = control_ ? GetFieldProperty(dataSet, control_, fieldName_)
                                 : GetFieldProperty(dataSet, dataSet, fieldName_);
        StoreField(found);
    } else {
        StoreField(nullptr);
    }
}

void TFieldDataLink::StoreField(TField* field)
{
    if (field == field_)
        return;
    field_ = field;
    EditingChanged();
    RecordChanged(nullptr);
    UpdateReadingAlignment();
}

void TFieldDataLink::UpdateReadingAlignment()
{
    auto* widget = qobject_cast<QWidget*>(control_.data());
    auto* control = qobject_cast<TCustomControl*>(control_.data());
    if (!widget || !SysLocaleMiddleEast())
        return;
    if (control && control->BiDiMode() == TBiDiMode::bdLeftToRight)
        return;
    if (!control && widget->layoutDirection() != Qt::RightToLeft)
        return;
    const bool styled = ControlHasRightAlignedStyle(widget);
    const bool wanted = ControlUsesRightToLeftAlignment(widget, field_);
    if (styled != wanted)
        RecreateControlWindow(widget, wanted);
}

void TFieldDataLink::SetEditing(bool value)
{
    if (editing_ == value)
        return;
    editing_ = value;
    changePending_ = false;
    Fire(OnEditingChange, this);
}

void TFieldDataLink::EditingChanged()
{
    SetEditing(TDataLink::Editing() && CanModify());
}

void TFieldDataLink::ActiveChanged()
{
    ResolveField();
    Fire(OnActiveChange, this);
}

void TFieldDataLink::LayoutChanged()
{
    ResolveField();
}

void TFieldDataLink::RecordChanged(TField* field)
{
    if (field && field != field_)
        return;
    Fire(OnDataChange, this);
    changePending_ = false;
}

void TFieldDataLink::UpdateData()
{
    if (!changePending_)
        return;
    if (field_)
        Fire(OnUpdateData, this);
    changePending_ = false;
}

void TFieldDataLink::FocusControl(TField** fieldSlot)
{
    if (!fieldSlot || !*fieldSlot || *fieldSlot != field_)
        return;
    auto* widget = qobject_cast<QWidget*>(control_.data());
    if (!widget || !widget->isEnabled() || !widget->isVisible() || widget->focusPolicy() == Qt::NoFocus)
        return;
    *fieldSlot = nullptr;
    widget->setFocus(Qt::OtherFocusReason);
}

void TFieldDataLink::DataEvent(TDataEvent event, const TDataEventInfo& info)
{
    TDataLink::DataEvent(event, info);
    if (event == deDisabledStateChange) {
        if (info.Flag)
            ResolveField();
        else
            field_ = nullptr;
    }
}

// ---------------------------------------------------------------- unit functions

bool FieldAlignmentMayMirror(const TField* field, TAlignment alignment)
{
    if (!field)
        return alignment != taCenter;
    switch (field->DataType()) {
    case ftUnknown: case ftString: case ftBoolean:
        return true;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftFMTBcd:
        return false;
    default:
        return true;
    }
}

bool SysLocaleMiddleEast()
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft;
}

bool ControlUsesRightToLeftAlignment(const QObject* control, const TField* field)
{
    if (!SysLocaleMiddleEast())
        return false;
    bool rightToLeft = false;
    if (auto* c = qobject_cast<const TCustomControl*>(control))
        rightToLeft = c->BiDiMode() == TBiDiMode::bdRightToLeft;
    else if (auto* w = qobject_cast<const QWidget*>(control))
        rightToLeft = w->layoutDirection() == Qt::RightToLeft;
    if (!rightToLeft)
        return false;
    return FieldAlignmentMayMirror(field, field ? field->Alignment() : taLeftJustify);
}

bool ControlHasRightAlignedStyle(const QWidget* control)
{
    return control && control->property("RightAligned").toBool();
}

void RecreateControlWindow(QWidget* control, bool rightAligned)
{
    if (!control)
        return;
    control->setProperty("RightAligned", rightAligned);
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(control, &changed);
    control->update();
}
