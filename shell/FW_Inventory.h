#pragma once
#include <string>
#include <vector>

#include "pcsc/FW_ReaderId.h"
#include "shell/FW_Report.h"
#include "shell/FW_Verdict.h"

// The readers the image may update, each with its identity and verdict: the
// rows of the window's list and the work of a silent run or a list. It knows
// no window; who asks says whether only the image's products count.
class TReaderInventory {
public:
    struct TEntry {
        TPCSCReader* Reader; // the monitor's: valid until its next refresh
        TReaderId Id;        // what was listed, for finding the device again
        TVerdict Verdict;
    };

    // The monitor's readers that match, sorted by name; a serial number is
    // listed once (compared without case), update-mode devices unless
    // /ignoredfu, readers on the generic driver unless /ignoreccid. Filter:
    // only the image's products, but for a silent run's stranded update-mode
    // device (TVerdict::Stranded).
    void Build(const TPCSC& Monitor, const TFirmware& Image, const TParams& Switches, bool Filter);
    const std::vector<TEntry>& Entries() const { return entries_; }
    std::vector<std::string> Names() const;
    bool Empty() const { return entries_.empty(); }
    // A device in update mode is there, listed or hidden by the filter.
    bool HasDFUDevice() const { return hasDFUDevice_; }
    bool Lists(const TPCSCReader* Reader) const;

private:
    std::vector<TEntry> entries_;
    bool hasDFUDevice_ = false;
};

// Every reader of the monitor for the report, in name order, with its
// identity and verdict; readers the inventory does not list are skipped.
std::vector<TReportReader> DescribeReaders(const TPCSC& Monitor, const TReaderInventory& Listed,
                                           const TFirmware& Image, const TParams& Switches);

// The reader of a list, when it is still the device that was listed: by its
// name, else, for one that came back under another name, by its serial number.
TPCSCReader* FindListedReader(const TPCSC& Monitor, const TReaderId& Listed);
