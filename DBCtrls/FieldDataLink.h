// TFieldDataLink binds one control to one named field of the record set behind a data source.
// It follows the data source's notices, keeps the bound field, tracks whether the control may
// edit it and whether the control holds a change not yet written, and tells the control through
// four callbacks (OnDataChange, OnEditingChange, OnUpdateData, OnActiveChange; Sender: the link).
// The control owns the link; the link owns nothing.
#pragma once

#include "platform/core/Events.h"
#include "platform/db/DBTypes.h"
#include "platform/db/DataSource.h"

#include <QObject>
#include <QPointer>
#include <QString>

class TField;
class QWidget;

class TFieldDataLink : public QObject, public TDataLink {
    Q_OBJECT
public:
    // Buffer count 1, visual-control flag on: the link hears each notice after the data source's
    // non-visual links.
    explicit TFieldDataLink(QObject* parent = nullptr);
    ~TFieldDataLink() override = default;

    QString FieldName() const { return fieldName_; }
    // A different name is stored and the field looked up again (which may raise "Field '%s' not
    // found"); the same name does nothing.
    void SetFieldName(const QString& name);
    TField* Field() const { return field_; }
    // The control served: named in lookup errors, focused on request, its alignment fixed.
    QObject* Control() const { return control_; }
    void SetControl(QObject* control) { control_ = control; }

    // The base editing flag and CanModify.
    bool Editing() const { return editing_; }
    // False when read-only; otherwise whether a field is bound and reports it can be modified.
    bool CanModify() const;
    bool ChangePending() const { return changePending_; }

    // When CanModify holds, asks the base to edit; returns Editing afterwards.
    bool BeginEdit();
    void MarkModified() { changePending_ = true; }
    // The record-changed handling with no field: OnDataChange fires, ChangePending is cleared.
    void ResetField() { RecordChanged(nullptr); }

    TNotifyEvent OnDataChange;
    TNotifyEvent OnEditingChange;
    TNotifyEvent OnUpdateData;
    TNotifyEvent OnActiveChange;

    void DataEvent(TDataEvent event, const TDataEventInfo& info) override;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void FocusControl(TField** fieldSlot) override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    void ResolveField();
    void StoreField(TField* field);
    void UpdateReadingAlignment();
    void SetEditing(bool value);

    TField* field_ = nullptr;
    QString fieldName_;
    QPointer<QObject> control_;
    bool editing_ = false;
    bool changePending_ = false;
};

// Whether a value of this field (or, with no field, this alignment) may be shown mirrored.
bool FieldAlignmentMayMirror(const TField* field, TAlignment alignment);
// True when the locale is right-to-left, the control's reading order is exactly right-to-left,
// and the field's alignment may mirror.
bool ControlUsesRightToLeftAlignment(const QObject* control, const TField* field);

// The platform's locale test for right-to-left support: the application's layout direction.
bool SysLocaleMiddleEast();
// The right-aligned window style of a control (held as the widget property "RightAligned") and
// the recreate-window notice that rebuilds the control with a given value of it.
bool ControlHasRightAlignedStyle(const QWidget* control);
void RecreateControlWindow(QWidget* control, bool rightAligned);
