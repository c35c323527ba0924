#include "platform/db/DataSource.h"

#include "platform/db/DataSet.h"

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(QObject* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    if (dataSet_)
        dataSet_->DetachDataSource(this);
    dataSet_ = nullptr;
    state_ = dsInactive;
    // Links are told they lost their source; their virtual steps may run (they are still alive).
    while (!links_.isEmpty())
        RemoveDataLink(links_.last());
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet_ == dataSet)
        return;
    if (dataSet_)
        dataSet_->DetachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->AttachDataSource(this);
    UpdateState();
}

void TDataSource::SetEnabled(bool value)
{
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit()
{
    if (autoEdit_ && state_ == dsBrowse && dataSet_)
        dataSet_->Edit();
}

void TDataSource::DataEvent(TDataEvent event, const TDataEventInfo& info)
{
    if (event == deUpdateState)
        UpdateState();
    else if (state_ != dsInactive || event == deDisabledStateChange)
        NotifyLinks(event, info);
}

void TDataSource::UpdateState()
{
    const TDataSetState state = (enabled_ && dataSet_) ? dataSet_->State() : dsInactive;
    if (state == state_)
        return;
    state_ = state;
    NotifyLinks(deUpdateState, {});
}

void TDataSource::NotifyLinks(TDataEvent event, const TDataEventInfo& info)
{
    // Copy: a link may leave (or a new one join) while the notice is passed on.
    const QList<TDataLink*> links = links_;
    for (bool visual : {false, true}) {
        for (TDataLink* link : links) {
            if (link->VisualControl() == visual && links_.contains(link))
                link->DataEvent(event, info);
        }
    }
}

void TDataSource::AddDataLink(TDataLink* link)
{
    links_.append(link);
    link->dataSource_ = this;
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link)
{
    link->dataSource_ = nullptr;
    links_.removeAll(link);
    link->UpdateState();
}

// ---------------------------------------------------------------- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    active_ = false;
    editing_ = false;
    if (dataSource_)
        dataSource_->links_.removeAll(this);
    dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveDataLink(this);
    if (source)
        source->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const
{
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value)
{
    if (readOnly_ == value)
        return;
    readOnly_ = value;
    UpdateState();
}

bool TDataLink::Edit()
{
    if (!readOnly_ && dataSource_)
        dataSource_->Edit();
    return editing_;
}

void TDataLink::UpdateRecord()
{
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::UpdateState()
{
    SetActive(dataSource_ && dataSource_->State() != dsInactive);
    SetEditing(dataSource_ && IsEditState(dataSource_->State()) && !readOnly_);
}

void TDataLink::SetActive(bool value)
{
    if (active_ == value)
        return;
    active_ = value;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value)
{
    if (editing_ == value)
        return;
    editing_ = value;
    EditingChanged();
}

void TDataLink::DataEvent(TDataEvent event, const TDataEventInfo& info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
        if (!updating_)
            RecordChanged(info.Field);
        break;
    case deRecordChange:
        if (!updating_)
            RecordChanged(nullptr);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled(info.Distance);
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(info.FocusSlot);
        break;
    case deUpdateState:
    case deDisabledStateChange:
        break;
    }
}

void TDataLink::DataSetChanged()
{
    RecordChanged(nullptr);
}

void TDataLink::DataSetScrolled(int distance)
{
    (void)distance;
    DataSetChanged();
}

void TDataLink::LayoutChanged()
{
    DataSetChanged();
}
