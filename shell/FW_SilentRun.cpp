#include "shell/FW_SilentRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/StopRequests.h"
#include "shell/FW_Inventory.h"
#include "shell/FW_UpdateSession.h"
#include "support/FW_Bytes.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"

namespace {

// The engine's result codes in the words of the report's documentation.
const char* ResultMeaning(int Code) {
    static const std::pair<int, const char*> meanings[] = {
        {dcWrongImageType, "wrong image type"},
        {dcConnectFailed, "connect failed"},
        {dcSwitchFailed, "switch to update mode failed"},
        {dcFlashFailed, "flash failed"},
        {dcCMACRejected, "CMAC refused"},
        {dcConfigFailed, "configuration failed"},
        {dcMissingObject, "missing object"},
        {dcTimeout, "timeout"},
        {dcBadBootLoader, "boot loader not supported"},
        {dcVersionNotTaken, "version not taken"}};
    for (const auto& [code, meaning] : meanings)
        if (code == Code)
            return meaning;
    return "unknown";
}

TReportReader* ReportedReader(TReport& Report, const std::string& Name) {
    for (TReportReader& entry : Report.Readers)
        if (entry.Name == Name)
            return &entry;
    return nullptr;
}

} // namespace

std::optional<int> LockForSilentRun(TUpdateLock& Lock, TDownloadClock* Clock) {
    TSystemClock realTime;
    const TUpdateLock::TResult taken = Lock.Take(Clock ? *Clock : realTime);
    if (taken == TUpdateLock::ulTaken)
        return std::nullopt;
    // The wait's limit has its own line already.
    if (taken == TUpdateLock::ulStopped)
        WriteFailure(
            FormatLangText(ltStopped, {platform::StopRequestName(platform::PendingStopRequest())}));
    return 3;
}

void TakeStock(TRunContext& Run, TReaderInventory& Inventory) {
    Run.Monitor.Refresh(true);
    Run.Report.ServiceReachable = Run.Monitor.ServiceReachable();
    Run.Report.ServiceStatus = Run.Monitor.ServiceStatus;
    // A run without a window always keeps to the image's products.
    Inventory.Build(Run.Monitor, Run.Image, Run.Switches, true);
    Run.Report.Readers = DescribeReaders(Run.Monitor, Inventory, Run.Image, Run.Switches);
}

int RunList(TRunContext& Run) {
    // With the report on standard output, the lines keep out of its way.
    std::FILE* const out = Run.Switches.ReportFile == ReportToStandardOutput ? stderr : stdout;
    TReaderInventory inventory;
    TakeStock(Run, inventory);
    std::string lines;
    for (TReportReader& entry : Run.Report.Readers) {
        entry.Outcome = "listed";
        entry.Reason.clear();
        lines += ListLine(entry);
    }
    // An empty list looks like a list that failed to arrive; a service out of
    // reach has said so already.
    if (Run.Report.Readers.empty() && Run.Monitor.ServiceReachable()) {
        WriteLog(LangTexts[ltNoReaderFound][1]);
        std::fprintf(stderr, "%s\n", LangText(ltNoReaderFound));
    }
    // A closed pipe or a full disk: the list did not reach its reader, which
    // must not pass for a list that did.
    if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size() || std::fflush(out) != 0) {
        WriteFailure(std::string("Unable to write the list: ") + std::strerror(errno));
        return ListNotWritten;
    }
    return inventory.Empty() ? 2 : 0;
}

int RunSilent(TRunContext& Run, const std::function<void(const std::string&)>& ShowWarning) {
    TReaderInventory inventory;
    TakeStock(Run, inventory);
    if (inventory.Empty())
        return 2;
    bool allOk = true, warned = false, hp = false, missed = false, stopped = false;
    // Each update polls the monitor, which frees readers that vanished: each
    // entry is looked up again when its turn comes, by what was known of it
    // now.
    struct TListed {
        TReaderId Identity;
        bool Needed; // the image would change it, and it is not left out
    };
    std::vector<TListed> listed;
    for (const TReaderInventory::TEntry& entry : inventory.Entries())
        listed.push_back({entry.Id, entry.Verdict.Needed && !entry.Verdict.SkippedForDriver()});
    TUpdateSession session(Run.Monitor, Run.Image, Run.Clock, nullptr);
    for (const TListed& entry : listed) {
        const std::string& name = entry.Identity.Name;
        TReportReader none;
        TReportReader* found = ReportedReader(Run.Report, name);
        TReportReader& report = found ? *found : none;
        const auto notFound = [&] {
            missed = missed || entry.Needed;
            report.Outcome = "not found";
        };
        TPCSCReader* reader = FindListedReader(Run.Monitor, entry.Identity);
        if (!reader) {
            WriteFailure("Card reader not found: " + name);
            notFound();
            continue;
        }
        const TVerdict verdict = ReaderVerdict(*reader, Run.Image, Run.Switches, true);
        if (!verdict.Needed) {
            report.Outcome = reader->IsDFU ? "skipped" : "up to date";
            report.Reason = reader->IsDFU ? "update mode" : "";
            continue;
        }
        hp = hp || verdict.HP;
        if (verdict.SkippedForDriver()) {
            if (verdict.Warned) {
                WriteLog("Skipping and Warning for MS CCID reader VIDPID " +
                         Hex4(reader->VendorID) + Hex4(reader->ProductID));
                warned = true;
            }
            report.Outcome = "skipped";
            report.Reason = verdict.ReasonText();
            continue;
        }
        if (!allOk) {
            report.Outcome = "not updated";
            report.Reason = "an earlier update failed";
            continue;
        }
        // Asked to stop: the reader updated last is safe, the next one is
        // left as it is.
        const platform::TStopRequest stop = platform::PendingStopRequest();
        if (stop != platform::srNone) {
            if (!stopped)
                WriteFailure(FormatLangText(ltStopped, {platform::StopRequestName(stop)}));
            stopped = missed = true;
            report.Outcome = "not updated";
            report.Reason = "stop requested";
            continue;
        }
        // Found again by its name or serial number: right before it is
        // switched, it must still be the device that was listed.
        TReaderId identity = entry.Identity;
        identity.Name = reader->Name;
        std::shared_ptr<TPCSCReader> held = IdentifyAgain(Run.Monitor, identity, true);
        if (!held) {
            notFound();
            continue;
        }
        if (verdict.Stranded)
            WriteLog(FormatLangText(ltFinishUpdate, {held->Name}));
        const auto started = std::chrono::steady_clock::now();
        const TSessionResult result = session.Run(std::move(held));
        allOk = result.End == TSessionEnd::Updated;
        report.DurationMs =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
        report.VersionAfter = result.VersionAfter;
        report.VersionExpected = DeviceVersion(Run.Image.VersionMajor, Run.Image.VersionMinor);
        if (allOk) {
            report.Outcome = "updated";
        } else {
            report.Outcome = "failed";
            report.ResultCode = result.Code;
            report.LastLogLine = result.LastLogLine;
            // The engine's lines say where it stopped; this one says which
            // reader and how, in one line a script can keep.
            WriteFailure("Firmware update failed, device = " + name + ", result = " +
                         std::to_string(result.Code) + " (" + ResultMeaning(result.Code) + ")");
        }
    }
    if (warned) {
        const std::string text = DriverWarningText(hp);
        WriteLog(text);
        ShowWarning(text);
    }
    // A reader that needed the image and could not be found again was not
    // updated: the run did not do its work.
    return allOk && !missed ? 0 : 3;
}
