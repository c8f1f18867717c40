/*
 * Holds the reader list's rows and update state, and builds each row's shown texts from the
 * monitor's reader or, while an update runs, from facts copied when it began. Each setter ends in
 * Notify, which calls every listener with the kind of change; SetUpdateProgress and SetEnabled
 * return early on an unchanged value. Row turns raw facts into display strings, and HasButton and
 * ButtonEnabled build on Row and the update state.
 */
#include "ui/FW_ReaderListModel.h"

#include <algorithm>
#include <cstdio>

#include "pcsc/FW_SimplePCSC.h"
#include "support/FW_Language.h"

namespace {

std::string Version(int Major, int Minor) {
    // Zero for both parts reads as unknown; otherwise 1.0 gives "V1.0" and 2.15 gives "V2.15".
    if (Major == 0 && Minor == 0)
        return LangText(ltUnknown);
    return "V" + std::to_string(Major) + "." + std::to_string(Minor);
}

std::string ProductIDText(uint16_t ProductID) {
    if (ProductID == 0)
        return LangText(ltUnknown);
    char text[8];
    // Four uppercase hex digits, zero-padded: 0x1A gives "001A"; eight bytes fit the digits and
    // the terminator.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(ProductID));
    return text;
}

} // namespace

void TReaderListModel::SetItems(const std::vector<std::string>& Names) {
    items_ = Names;
    // New rows set during an update get their facts copied at once, because Row reads frozen_
    // while the update runs.
    if (updateActive_) {
        frozen_.clear();
        for (const std::string& name : items_)
            frozen_.push_back(ReadFacts(name));
    }
    Notify(lcRows);
}

void TReaderListModel::BeginItemUpdate(const std::string& Text, int32_t Index) {
    // From here on the update owns the monitor: the rows show their readers
    // as they are now until it ends.
    frozen_.clear();
    // The snapshot has one entry per row, in the same order as items_.
    for (const std::string& name : items_)
        frozen_.push_back(ReadFacts(name));
    updateProgress_ = 0;
    updatingIndex_ = Index;
    updateActive_ = true;
    statusText_ = Text;
    Notify(lcUpdate);
}

void TReaderListModel::EndItemUpdate() {
    updateProgress_ = 0;
    updatingIndex_ = -1;
    updateActive_ = false;
    statusText_.clear();
    frozen_.clear();
    Notify(lcUpdate);
}

void TReaderListModel::SetUpdateProgress(int32_t Percent) {
    if (Percent == updateProgress_ || Percent < 0 || Percent > 100)
        return;
    updateProgress_ = Percent;
    Notify(lcProgress);
}

void TReaderListModel::SetEnabled(bool Enabled) {
    if (Enabled == enabled_)
        return;
    enabled_ = Enabled;
    Notify(lcEnabled);
}

void TReaderListModel::SetMonitor(TPCSC* Monitor) {
    monitor_ = Monitor;
    Notify(lcShown);
}

void TReaderListModel::SetVerdict(TVerdictOf Verdict) {
    verdict_ = std::move(Verdict);
    Notify(lcShown);
}

void TReaderListModel::Changed() {
    Notify(lcShown);
}

TReaderListModel::TReaderFacts TReaderListModel::ReadFacts(const std::string& Name) const {
    TReaderFacts facts;
    facts.Title = Name;
    // Without a monitor, or with no reader under this name, the facts stay not present and keep
    // the name as title.
    const TPCSCReader* reader = monitor_ ? monitor_->FindReader(Name) : nullptr;
    if (!reader)
        return facts;
    facts.Present = true;
    facts.Title = reader->ProductName.empty() ? reader->Name : reader->ProductName;
    facts.IsDFU = reader->IsDFU;
    facts.FirmwareMajor = reader->FirmwareMajor;
    facts.FirmwareMinor = reader->FirmwareMinor;
    facts.GenericDriver = reader->GenericDriver;
    facts.DriverMajor = reader->DriverMajor;
    facts.DriverMinor = reader->DriverMinor;
    facts.ProductID = reader->ProductID;
    facts.SerialNumber = reader->SerialNumber;
    // With no verdict function, a present reader counts as outdated.
    facts.Verdict = verdict_ ? verdict_(*reader) : rvOutdated;
    return facts;
}

TReaderRowData TReaderListModel::Row(int32_t Index) const {
    TReaderRowData row;
    if (Index < 0 || Index >= Count())
        return row;
    const auto at = static_cast<size_t>(Index);
    row.Name = items_[at];
    const TReaderFacts facts =
        updateActive_ && at < frozen_.size() ? frozen_[at] : ReadFacts(row.Name);
    row.Title = facts.Title;
    // For a missing reader only Name and Title are filled; Verdict stays rvNoReader, so Present()
    // is false.
    if (!facts.Present)
        return row;
    row.Verdict = facts.Verdict;
    row.VersionLabel = std::string(LangText(facts.IsDFU ? ltBootLoader : ltFirmware)) + ":";
    row.Version = Version(facts.FirmwareMajor, facts.FirmwareMinor);
    // A generic driver shows the fixed text instead of a version.
    row.Driver = facts.GenericDriver ? "MS CCID" : Version(facts.DriverMajor, facts.DriverMinor);
    row.ProductID = ProductIDText(facts.ProductID);
    row.Serial = facts.SerialNumber.empty() ? LangText(ltUnknown) : facts.SerialNumber;
    return row;
}

bool TReaderListModel::HasButton(int32_t Index) const {
    return !IsUpdatingRow(Index) && Row(Index).Present();
}

bool TReaderListModel::ButtonEnabled(int32_t Index) const {
    return enabled_ && !updateActive_ && HasButton(Index);
}

int TReaderListModel::Listen(TListener Listener) {
    // Ids start at 1, count up and are never reused, so Unlisten removes only its own entry.
    listeners_.emplace_back(nextListener_, std::move(Listener));
    return nextListener_++;
}

void TReaderListModel::Unlisten(int Id) {
    std::erase_if(listeners_, [Id](const auto& entry) { return entry.first == Id; });
}

void TReaderListModel::Notify(TReaderListChange Change) {
    // A listener may add or remove listeners.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        listener(Change);
}
