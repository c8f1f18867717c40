#include "app/FW_Controller.h"

#include "shell/FW_Verdict.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "update/FW_UpdateGuards.h"

namespace {

std::string Text(TLangText id) {
    return LangText(id);
}

// Sets a flag back to what it was on every way out of a block.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : flag_(Flag), was_(Flag) { flag_ = true; }
    ~TFlagScope() { flag_ = was_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    const bool was_;
};

} // namespace

// The window's side of an update: the row's animation and progress, the list
// and its timer held still meanwhile.
class TFWController::TWindowProgress : public IUpdateProgress {
public:
    TWindowProgress(TFWController& Controller, int Index) : c_(Controller), index_(Index) {}
    ~TWindowProgress() override {
        if (begun_) {
            c_.view_.SetListEnabled(true);
            c_.view_.SetListTimerEnabled(true);
        }
    }
    void Begin(const std::string& ReaderName) override {
        begun_ = true;
        c_.view_.SetListTimerEnabled(false);
        c_.updating_ = true;
        c_.view_.SetListEnabled(false);
        c_.view_.BeginItemUpdate(ReaderName, index_);
    }
    // On the thread that RunEngine runs the engine on.
    void Progress(int Percent) override { c_.view_.SetUpdateProgress(Percent); }
    void RunEngine(const std::function<void()>& Work) override { c_.view_.RunEngine(Work); }
    void End() override {
        c_.view_.EndItemUpdate();
        c_.updating_ = false;
    }

private:
    TFWController& c_;
    const int index_;
    bool begun_ = false;
};

TFWController::TFWController(IFWView& View) : view_(View), run_(std::make_unique<TFWRun>(View)) {}

TFWController::TFWController(IFWView& View, std::unique_ptr<TFWRun> Begun)
    : view_(View), run_(std::move(Begun)) {}

TFWController::~TFWController() = default;

std::optional<int> TFWController::Start(const std::vector<std::string>& Arguments,
                                        const TFirmwareSources& Sources) {
    inventory_ = {};
    updating_ = refreshing_ = false;
    run_->Begin(Arguments, Sources);
    view_.SetMonitor(&run_->PCSC());
    view_.FirmwareChanged();
    if (run_->Silent())
        return run_->RunSilently();
    RefreshReaderList(true);
    run_->NoteService();
    // Only a device in update mode of another product: show it.
    if (inventory_.Empty() && inventory_.HasDFUDevice()) {
        view_.SetCompatibleChecked(false);
        CompatibleCheckBoxChange();
    }
    view_.SetListTimerEnabled(true);
    return std::nullopt;
}

void TFWController::LoadFirmwareLabelLinkClicked() {
    const std::string file = view_.AskFirmwareFile(run_->ProgramFolder());
    if (!file.empty())
        LoadAnotherFirmware(file);
}

bool TFWController::LoadAnotherFirmware(const std::string& File) {
    if (!run_->LoadAnotherFirmware(File))
        return false;
    view_.FirmwareChanged();
    CompatibleCheckBoxChange();
    return true;
}

void TFWController::RefreshReaderList(bool Force) {
    if (updating_ || refreshing_)
        return;
    TFlagScope refreshing(refreshing_);
    const bool changed = run_->PCSC().Refresh(true);
    if (Force || changed) {
        BuildMatchingReaderList();
        view_.SetItems(inventory_.Names());
    }
    view_.ShowListPage(!inventory_.Empty());
}

void TFWController::BuildMatchingReaderList() {
    inventory_.Build(run_->PCSC(), run_->Image(), run_->Switches(), view_.CompatibleChecked());
}

void TFWController::ReaderButtonClick(int Index) {
    view_.FocusCompatibleCheckBox();
    // The row's index goes down once: to the listed entry, whose identity
    // names the device that may be switched.
    const auto& entries = inventory_.Entries();
    if (Index < 0 || Index >= static_cast<int>(entries.size()))
        return;
    const TReaderId listed = entries[static_cast<size_t>(Index)].Id;
    // One update at a time on the machine. The window stays alive while it
    // waits, its list off and its close box ignored; the reader is
    // identified after the wait, as another run's update changes it.
    TUpdateLock lock;
    TUpdateLock::TResult taken;
    {
        TFlagScope updating(updating_);
        // Real time, serving the window's messages between its slices.
        struct TServingClock : TSystemClock {
            explicit TServingClock(IFWView& AView) : view_(AView) {}
            void ProcessMessages() override { view_.ServeMessages(); }
            IFWView& view_;
        } waiting(view_);
        taken = lock.Take(run_->Clock() ? *run_->Clock() : waiting, [this](bool Waiting) {
            view_.SetBusy(Waiting);
            view_.SetListEnabled(!Waiting);
        });
    }
    if (taken != TUpdateLock::ulTaken) {
        if (taken == TUpdateLock::ulTimedOut)
            view_.ShowError(
                FormatLangText(ltLockTimeout, {std::to_string(TUpdateLock::WaitLimit / 60000)}),
                nullptr);
        return;
    }
    std::shared_ptr<TPCSCReader> reader;
    {
        // Identification may let the window handle its messages (the escape
        // setting); its own refresh stays out meanwhile.
        TFlagScope refreshing(refreshing_);
        reader = IdentifyAgain(run_->PCSC(), listed, true);
    }
    if (!reader) {
        RefreshReaderList(true);
        return;
    }
    // Held for the switch, and with it every other client kept from the
    // reader: a refusal lets it go before its message waits for the user.
    const bool cardInside = !reader->IsDFU && reader->IsCardPresent();
    const TVerdict verdict = ReaderVerdict(*reader, run_->Image(), run_->Switches(), true);
    if (cardInside || verdict.SkippedForDriver()) {
        reader->Disconnect(PCSC_LEAVE_CARD);
        if (cardInside) {
            view_.ShowError(Text(ltCardPresent) + "<br>" + Text(ltRemoveCard), nullptr);
            return;
        }
        const std::string text = DriverWarningText(verdict.HP);
        WriteLog(text);
        view_.ShowError(text, nullptr);
        return;
    }
    UpdateReader(std::move(reader), Index);
}

void TFWController::ShowBadBootLoader() {
    view_.SetCompatibleChecked(false);
    RefreshReaderList(true);
    view_.RepaintList();
    view_.ShowError("<b>" + Text(ltBadBootLoader) + "</b><br><br>" + Text(ltCannotSwitchBack) +
                        "<br>" + Text(ltContactSupport) + "<br><br>" + Text(ltViewLog),
                    [this](int link) { BadBootLoaderLinkClick(link); });
}

void TFWController::BadBootLoaderLinkClick(int LinkIndex) {
    if (LinkIndex == 1)
        view_.OpenURL(Text(ltSupportURL));
    else if (LinkIndex == 2)
        view_.ShowLogFile();
}

bool TFWController::UpdateReader(std::shared_ptr<TPCSCReader> Reader, int Index) {
    if (!Reader)
        return false;
    const std::string name = Reader->Name;
    TSessionResult result;
    {
        TWindowProgress progress(*this, Index);
        TUpdateSession session = run_->Session(&progress);
        result = session.Run(std::move(Reader));
        const auto resultLink = [this](int) { view_.ShowLogFile(); };
        switch (result.End) {
        case TSessionEnd::Updated:
            run_->PCSC().RemoveReader(run_->PCSC().FindReader(name));
            RefreshReaderList(true);
            view_.RepaintList();
            view_.ShowInformation(Text(ltUpdateSucceeded) + "<br><br>" + Text(ltViewLog),
                                  resultLink);
            break;
        case TSessionEnd::Failed:
            view_.SetCompatibleChecked(false);
            CompatibleCheckBoxChange();
            view_.RepaintList();
            view_.ShowError(Text(ltUpdateFailed) + "<br><br>" + Text(ltViewLog), resultLink);
            break;
        case TSessionEnd::Lost:
            RefreshReaderList(true);
            view_.RepaintList();
            view_.ShowError(Text(ltReaderLost), nullptr);
            break;
        case TSessionEnd::BadBootLoader:
            ShowBadBootLoader();
            break;
        case TSessionEnd::WrongImage:
            break;
        }
    }
    return result.End == TSessionEnd::Updated;
}
