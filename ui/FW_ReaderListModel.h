#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TPCSC;
class TPCSCReader;

// What the list tells of one reader against the loaded image.
enum TReaderVerdict : int32_t {
    rvNoReader = 0,   // no reader is listed under the row's name now
    rvOutdated = 1,   // older than the image: the row offers the update
    rvUpToDate = 2,   // the image's version or newer
    rvUpdateMode = 3, // in update mode: it shows its boot loader, never "up to date"
};

// One row as the list shows it, its texts in the language in effect (UTF-8).
struct TReaderRowData {
    std::string Name; // the reader's name in the service, which the row stands for
    TReaderVerdict Verdict = rvNoReader;
    std::string Title;        // the product name, else the reader's name
    std::string VersionLabel; // "Firmware:", or "Boot loader:" in update mode
    std::string Version;
    std::string Driver;
    std::string ProductID;
    std::string Serial;
    bool Present() const { return Verdict != rvNoReader; }
    bool UpToDate() const { return Verdict == rvUpToDate; }
};

// What changed; the widget repaints and screen readers hear of it.
enum TReaderListChange : int32_t {
    lcRows,     // the rows were replaced
    lcUpdate,   // an update began or ended
    lcProgress, // the updating row's progress
    lcEnabled,  // the list took or lost input
    lcShown,    // what the rows show may have changed: paint them anew
};

// The state of the reader list: its rows (reader names, in display order),
// the update under way with its progress, and whether the list takes input.
// The painted list, its accessibility and the tests read it; the window
// writes it. A row's reader data are read from the monitor when asked, so a
// row always shows the reader as it is now; while an update runs they are
// read from the copy taken when it began, as the update owns the monitor
// then.
class TReaderListModel {
public:
    using TListener = std::function<void(TReaderListChange Change)>;

    // Replaces the rows.
    void SetItems(const std::vector<std::string>& Names);
    const std::vector<std::string>& Items() const { return items_; }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }

    // Row Index shows the update of its reader, titled Text; every other
    // row's button is disabled until EndItemUpdate.
    void BeginItemUpdate(const std::string& Text, int32_t Index);
    void EndItemUpdate();
    // Ignores values outside 0 ... 100 and the value already shown.
    void SetUpdateProgress(int32_t Percent);
    bool UpdateActive() const { return updateActive_; }
    int32_t UpdatingIndex() const { return updatingIndex_; }
    int32_t UpdateProgress() const { return updateProgress_; }
    const std::string& StatusText() const { return statusText_; }
    bool IsUpdatingRow(int32_t Index) const { return updateActive_ && updatingIndex_ == Index; }

    void SetEnabled(bool Enabled);
    bool Enabled() const { return enabled_; }

    // The monitor the rows' readers are looked up in (not owned).
    void SetMonitor(TPCSC* Monitor);
    // The verdict on a present reader. The program decides it, not the list:
    // until it is given, a row claims neither "up to date" nor update mode.
    using TVerdictOf = std::function<TReaderVerdict(const TPCSCReader& Reader)>;
    void SetVerdict(TVerdictOf Verdict);
    // Tells the readers of the list that the rows may show something new.
    void Changed();

    // Row Index now; an empty row for an index out of range.
    TReaderRowData Row(int32_t Index) const;
    // Whether row Index shows its update button: its reader is there and it
    // is not the row being updated.
    bool HasButton(int32_t Index) const;
    // Whether that button takes a press now.
    bool ButtonEnabled(int32_t Index) const;

    // Listeners live at least as long as the model or leave with Unlisten.
    int Listen(TListener Listener);
    void Unlisten(int Id);

private:
    // A reader's identity as the row shows it, held while an update runs.
    struct TReaderFacts {
        bool Present = false;
        std::string Title;
        bool IsDFU = false;
        int FirmwareMajor = 0, FirmwareMinor = 0;
        bool GenericDriver = false;
        int DriverMajor = 0, DriverMinor = 0;
        uint16_t ProductID = 0;
        std::string SerialNumber;
        TReaderVerdict Verdict = rvNoReader;
    };
    TReaderFacts ReadFacts(const std::string& Name) const;
    void Notify(TReaderListChange Change);

    std::vector<std::string> items_;
    std::vector<TReaderFacts> frozen_; // the rows while an update runs
    bool updateActive_ = false;
    int32_t updatingIndex_ = -1;
    int32_t updateProgress_ = 0;
    std::string statusText_;
    bool enabled_ = true;
    TPCSC* monitor_ = nullptr;
    TVerdictOf verdict_;
    std::vector<std::pair<int, TListener>> listeners_;
    int nextListener_ = 1;
};
