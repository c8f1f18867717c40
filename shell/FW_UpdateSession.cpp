#include "shell/FW_UpdateSession.h"

#include "support/FW_Bytes.h"
#include "support/FW_Log.h"
#include "update/FW_UpdateGuards.h"

namespace {

// The text of the log's last line, without its time stamp.
std::string LastLogText() {
    const auto& lines = ProgramLog().Lines();
    constexpr size_t stamp = 14; // "hh:mm:ss:zzz  "
    return lines.empty() || lines.back().size() < stamp ? std::string()
                                                        : lines.back().substr(stamp);
}

void LogHead(const TPCSCReader& Reader) {
    WriteLog("");
    WriteLog(std::string(57, '#'));
    WriteLog("Starting FW download, device = " + Reader.Name);
    if (!Reader.IsDFU) {
        std::string model;
        GetModelName(Reader.VendorID, Reader.ProductID, model);
        WriteLog("  Device type = " + model);
        WriteLog("  Device driver = " + DeviceVersion(Reader.DriverMajor, Reader.DriverMinor));
        WriteLog("  Device firmware = " +
                 DeviceVersion(Reader.FirmwareMajor, Reader.FirmwareMinor));
        WriteLog("  Device PID = " + Hex4(Reader.ProductID));
        WriteLog("  Device VID = " + Hex4(Reader.VendorID));
        WriteLog("  Device serial = " + Reader.SerialNumber);
    } else {
        WriteLog("  Device type = DFU");
        WriteLog("  Device bootloader = " +
                 DeviceVersion(Reader.FirmwareMajor, Reader.FirmwareMinor));
    }
}

} // namespace

std::shared_ptr<TPCSCReader> IdentifyAgain(TPCSC& Monitor, const TReaderId& Listed, bool Version) {
    // The monitor keeps a reader's identity for as long as its name is
    // listed: a device that took the name between two polls would go by the
    // identity of the one that left.
    Monitor.RemoveReader(Monitor.FindReader(Listed.Name));
    Monitor.Refresh(true);
    std::shared_ptr<TPCSCReader> reader = Monitor.HoldReader(Listed.Name);
    if (reader && SameDevice(Listed, TReaderId::Of(*reader), Version)) {
        if (reader->IsDFU)
            return reader;
        // Identification closed its connection, and another device may have
        // taken the name since: asked again on the connection that the
        // engine's switch goes out on, the answer holds until the switch.
        // The transaction keeps other clients' exchanges out from the
        // question to the switch. A service that refuses one is used as
        // before without it: the answer on this connection still decides,
        // and an update that worked without a transaction is not stopped.
        TReaderId now;
        if (reader->Connect(PCSC_SHARE_DIRECT) == PCSC_S_SUCCESS) {
            const uint32_t held = reader->BeginTransaction();
            if (held != PCSC_S_SUCCESS && held != PCSC_E_UNSUPPORTED)
                WriteLog("SCardBeginTransaction failed with " + Hex8(held));
            if (reader->ReadIdentityNow(now) && SameDevice(Listed, now, false))
                return reader;
        }
        reader->Disconnect(PCSC_LEAVE_CARD);
    }
    // In a retry the failed update's own line follows and names the reader:
    // standard error gets that one only.
    const std::string line = "Card reader not found: " + Listed.Name;
    Version ? WriteFailure(line) : WriteLog(line);
    return nullptr;
}

TSessionResult TUpdateSession::Run(std::shared_ptr<TPCSCReader> Held) {
    if (!Held)
        return {};
    TPCSCReader& Reader = *Held;
    LogHead(Reader);
    TSessionResult result;
    if (Reader.IsDFU && Reader.BootState != TPCSCReader::BootStateValid) {
        result.End = TSessionEnd::BadBootLoader;
        result.Code = dcBadBootLoader;
        WriteLog("This bootloader is not supported!");
        return result;
    }
    if (image_.FirmwareType != ftSecure) {
        result.End = TSessionEnd::WrongImage;
        result.Code = dcWrongImageType;
        Reader.Disconnect(PCSC_LEAVE_CARD);
        return result;
    }

    // The engine polls the monitor, which frees readers that vanish or change
    // their names: after it ran, the reader is known by what was kept here.
    const TReaderId listed = TReaderId::Of(Reader);
    // From the switch on, through the retry, until the outcome is logged: a
    // stop request waits for the reader to be safe, and the machine stays
    // up. Leaving it on the way out lets a held request end a window.
    TIrreversiblePhase phase;
    TDownload download(&monitor_, Held, &image_, clock_);
    download.OnIrreversible = [&phase] { phase.Enter(); };
    // Ends the animation on every way out, also when the engine throws.
    struct TAnimation {
        IUpdateProgress* progress;
        ~TAnimation() {
            if (progress)
                progress->End();
        }
        void Stop() {
            if (progress)
                progress->End();
            progress = nullptr;
        }
    } animation{progress_};
    if (progress_) {
        download.OnProgress = [this](int percent) { progress_->Progress(percent); };
        progress_->Begin(Reader.Name);
    }

    int code = 0;
    bool ok = false;
    // What the report tells of an attempt: the engine's code and its last
    // line, which says where it stopped, and the version the reader came
    // back with, also when it was not the image's. Taken at once: the retry
    // hands the engine another reader in place of the one it found.
    const auto noteAttempt = [&] {
        result.Code = code;
        result.LastLogLine = LastLogText();
        result.VersionAfter =
            (ok || code == dcVersionNotTaken) && download.Reader
                ? DeviceVersion(download.Reader->FirmwareMajor, download.Reader->FirmwareMinor)
                : std::string();
    };
    // The window runs the engine where its messages are still served.
    const auto runEngine = [this](const std::function<void()>& Work) {
        progress_ ? progress_->RunEngine(Work) : Work();
    };
    runEngine([&] { ok = download.Execute(code); });
    noteAttempt();
    if (!ok && code == dcBadBootLoader) {
        animation.Stop();
        WriteLog("This bootloader is not supported!");
        result.End = TSessionEnd::BadBootLoader;
        return result;
    }
    if (!ok) {
        WriteLog("Firmware update failed (1).");
        // The failed attempt may have left the reader at a new version: the
        // retry asks for the same device, not the same version.
        const std::shared_ptr<TPCSCReader> again = IdentifyAgain(monitor_, listed, false);
        if (!again) {
            animation.Stop();
            result.End = TSessionEnd::Lost;
            return result;
        }
        runEngine([&] { ok = download.Execute(again, code); });
        noteAttempt();
    }
    // The engine counts the last tenth by configuration records: an image
    // without any leaves the bar at 90 where the reader is done.
    if (ok && progress_)
        progress_->Progress(100);
    animation.Stop();

    if (ok) {
        WriteLog("Firmware successfully updated.");
        result.End = TSessionEnd::Updated;
        return result;
    }
    WriteLog("Firmware update failed (2).");
    result.End = TSessionEnd::Failed;
    return result;
}
