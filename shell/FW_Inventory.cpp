/*
 * Builds the rows of readers an image may update from the monitor's current readers, then
 * describes and finds them again for reports and updates. Each entry holds the monitor's raw
 * reader pointer, its identity and its verdict, so Build must run again after each monitor refresh
 * before Entries or Lists are relied on.
 */
#include "shell/FW_Inventory.h"

#include <algorithm>
#include <set>

#include "support/FW_Bytes.h"

void TReaderInventory::Build(const TPCSC& Monitor, const TFirmware& Image, const TParams& Switches,
                             bool Filter) {
    // Both are reset so the same inventory can be rebuilt in place on each refresh.
    hasDFUDevice_ = false;
    entries_.clear();
    std::set<std::string> serials; // compared without regard to case
    // Every added reader gets its verdict as a matching reader, even a silent run's update-mode
    // device of another product.
    const auto add = [&](TPCSCReader* r) {
        entries_.push_back({r, TReaderId::Of(*r), ReaderVerdict(*r, Image, Switches, true)});
    };
    for (int i = 0; i < Monitor.Readers.Count(); ++i) {
        TPCSCReader* r = Monitor.Readers.Objects(i);
        if (r->GenericDriver && Switches.IgnoreCCID)
            continue;
        if (!r->HasReaderKind())
            continue;
        const bool validDFU = r->IsValidUpdateMode();
        const bool matches = !Filter || Image.HasProductID(r->ProductID);
        // A reader of another product is never a row of the window, but an update-mode device
        // among them still sets hasDFUDevice_.
        if (!matches) {
            if (validDFU && !Switches.IgnoreDFU) {
                hasDFUDevice_ = true;
                // A run without a window finishes its update: the window's
                // start-up, which would show it, may never come.
                if (Switches.Silent)
                    add(r);
            }
            continue;
        }
        if (validDFU) {
            if (Switches.IgnoreDFU)
                continue;
            hasDFUDevice_ = true;
            add(r);
        } else if (!r->SerialNumber.empty()) {
            // The first reader with a given serial, in the monitor's order before sorting, wins;
            // serials "AB12" and "ab12" give one row.
            if (serials.insert(AsciiLower(r->SerialNumber)).second)
                add(r);
        } else if (r->ReaderKind == TPCSCReader::ReaderKindQueriedZero) {
            if (!ContainsNoCase(r->Name, "contactless"))
                add(r);
        }
    }
    // Stable, so readers whose names differ only in case keep the monitor's order.
    std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) {
        return TLessNoCase()(a.Id.Name, b.Id.Name);
    });
}

std::vector<std::string> TReaderInventory::Names() const {
    std::vector<std::string> names;
    for (const TEntry& entry : entries_)
        names.push_back(entry.Id.Name);
    return names;
}

// Compares pointers, so it answers only for readers of the monitor state that Build saw.
bool TReaderInventory::Lists(const TPCSCReader* Reader) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [Reader](const TEntry& entry) { return entry.Reader == Reader; });
}

std::vector<TReportReader> DescribeReaders(const TPCSC& Monitor, const TReaderInventory& Listed,
                                           const TFirmware& Image, const TParams& Switches) {
    std::vector<TPCSCReader*> readers;
    for (int i = 0; i < Monitor.Readers.Count(); ++i)
        readers.push_back(Monitor.Readers.Objects(i));
    std::stable_sort(readers.begin(), readers.end(),
                     [](const auto* a, const auto* b) { return TLessNoCase()(a->Name, b->Name); });
    std::vector<TReportReader> described;
    for (const TPCSCReader* r : readers) {
        const bool matching = Listed.Lists(r);
        TReportReader entry;
        entry.Name = r->Name;
        const TReaderId id = TReaderId::Of(*r);
        entry.Id = id.Key();
        entry.IdKind = id.KeyKind();
        entry.VendorID = r->VendorID;
        entry.ProductID = r->ProductID;
        entry.Serial = r->SerialNumber;
        entry.Version = DeviceVersion(r->FirmwareMajor, r->FirmwareMinor);
        entry.Driver = r->GenericDriver ? "MS CCID" : DeviceVersion(r->DriverMajor, r->DriverMinor);
        entry.UpdateMode = r->IsDFU;
        const TVerdict verdict = ReaderVerdict(*r, Image, Switches, matching);
        entry.Verdict = verdict.Text();
        // A listed reader's outcome is left empty here; only the readers Build did not take get
        // "skipped" and the verdict's reason.
        if (!matching) {
            entry.Outcome = "skipped";
            entry.Reason = verdict.ReasonText();
        }
        described.push_back(entry);
    }
    return described;
}

TPCSCReader* FindListedReader(const TPCSC& Monitor, const TReaderId& Listed) {
    TPCSCReader* reader = Monitor.FindReader(Listed.Name);
    if (reader && SameDevice(Listed, TReaderId::Of(*reader), false))
        return reader;
    // Without a serial number there is nothing else to match on, so a reader found under another
    // name is not searched for.
    if (Listed.Serial.empty())
        return nullptr;
    for (int i = 0; i < Monitor.Readers.Count(); ++i) {
        reader = Monitor.Readers.Objects(i);
        if (SameDevice(Listed, TReaderId::Of(*reader), false))
            return reader;
    }
    return nullptr;
}
