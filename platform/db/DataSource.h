// TDataSource joins one record set to any number of data links and passes the record set's
// notices on to them; TDataLink is the base class of everything that follows a data source
// (a control's field link, the navigator bar's link).
#pragma once

#include "platform/core/Component.h"
#include "platform/db/DBTypes.h"

#include <QList>
#include <QPointer>

class TDataSet;
class TDataLink;

class TDataSource : public TComponent {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/db/DataSet.h")
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE SetDataSet)
    Q_PROPERTY(bool AutoEdit READ AutoEdit WRITE SetAutoEdit)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;  // leaves the record set, detaches every link

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    // When on (the default), a link's edit request puts a browsing record set into edit state.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // The state as this data source's links see it: the record set's, or inactive when there is
    // no record set or the source is disabled. Changes only with deUpdateState notices.
    TDataSetState State() const { return state_; }

    // A link asks to edit: when AutoEdit is on and the state is browse, the record set's Edit.
    void Edit();

    const QList<TDataLink*>& DataLinks() const { return links_; }

    // From the record set. deUpdateState recomputes State() and, when it changed, passes the
    // notice on; other notices go on to the links (first those without the visual-control flag,
    // then the visual ones), each link filtering by its active flag.
    void DataEvent(TDataEvent event, const TDataEventInfo& info);

private:
    friend class TDataLink;
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    void UpdateState();
    void NotifyLinks(TDataEvent event, const TDataEventInfo& info);

    TDataSet* dataSet_ = nullptr;  // cleared by the record set when it is freed
    bool autoEdit_ = true;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    QList<TDataLink*> links_;
};

// The base of every data link. Flags:
//   Active   - a data source is set and its state is not inactive;
//   Editing  - the data source's state is edit, insert or set-key and the link is not read-only;
//   Updating - true during UpdateRecord.
// Notices arrive through DataEvent, which dispatches to the virtual steps below:
//   deUpdateState      always: recompute Active (ActiveChanged when it changed), then Editing
//                      (EditingChanged when it changed)
//   deFieldChange      when active and not updating: RecordChanged(field)
//   deRecordChange     when active and not updating: RecordChanged(nullptr)
//   deDataSetChange    when active: DataSetChanged       (base: RecordChanged(nullptr))
//   deDataSetScroll    when active: DataSetScrolled(d)   (base: DataSetChanged)
//   deLayoutChange     when active: LayoutChanged        (base: DataSetChanged)
//   deUpdateRecord     when active: UpdateRecord         (Updating on, UpdateData, Updating off)
//   deCheckBrowseMode  when active: CheckBrowseMode
//   deFocusControl     when active: FocusControl(slot)
//   deDisabledStateChange: ignored by the base (a derived link may handle it after the base)
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();  // clears the flags and leaves the data source, calling no virtual step
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    // Leaves the old data source's list and joins the new one's; recomputes the flags (which may
    // run ActiveChanged and EditingChanged).
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;

    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool VisualControl() const { return visualControl_; }
    void SetVisualControl(bool value) { visualControl_ = value; }
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value) { bufferCount_ = value > 0 ? value : 1; }
    // The link's window of records holds only the current record.
    int ActiveRecord() const { return 0; }
    bool Updating() const { return updating_; }

    // When not read-only and a data source is set, asks the data source to edit; returns Editing.
    bool Edit();
    // The update-record step: Updating on, UpdateData, Updating off (also when an error passes).
    void UpdateRecord();

    virtual void DataEvent(TDataEvent event, const TDataEventInfo& info);

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged();
    virtual void DataSetScrolled(int distance);
    virtual void EditingChanged() {}
    virtual void FocusControl(TField** fieldSlot) { (void)fieldSlot; }
    virtual void LayoutChanged();
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool visualControl_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
};
