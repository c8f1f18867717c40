// One reader's update as the session runs it, against the fake service: no
// simulator, no real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "shell/FW_UpdateSession.h"
#include "support/FW_Log.h"
#include "tests/common/ProgramState.h"
#include "tests/update/DownloadFixture.h"

namespace {

struct TTransactionCase {
    const char* What;
    bool Bound;                     // the library has transactions
    std::optional<uint32_t> Answer; // the service's answer to the transaction
    // The reader's exchanges from the connect the switch goes out on.
    std::vector<std::string> Exchanges;
    const char* LogLine; // nullptr: none about the transaction
};

void PrintTo(const TTransactionCase& Case, std::ostream* Out) {
    *Out << Case.What;
}

class SessionTransaction : public DownloadTest,
                           public testing::WithParamInterface<TTransactionCase> {};

const std::string Detach = "escape " + BytesHex(DetachEscape());

// The identity is asked again on the connection the switch goes out on, and
// where the service grants a transaction the two share it. A service that
// refuses one, or a library without them, still gets its update: the answer
// on that connection decides.
TEST_P(SessionTransaction, TheQuestionAndTheSwitchShareOneTransactionWhereGranted) {
    const TTransactionCase& c = GetParam();
    TScriptedDevice& reader = ExpectWholeUpdate(service, image, ReaderA, DFU1, 5).Reader;
    if (c.Answer)
        reader.TransactionResults.push_back(*c.Answer);

    TPCSCEntryPoints table = TScriptedService::Table();
    if (!c.Bound)
        table.BeginTransaction = nullptr;
    monitor = std::make_unique<TPCSC>(std::make_unique<TPCSCRaw>(table));
    monitor->Refresh(true);
    const size_t first = ProgramLog().Lines().size();

    std::shared_ptr<TPCSCReader> again =
        IdentifyAgain(*monitor, TReaderId::Of(*Find(ReaderA)), true);
    ASSERT_NE(again, nullptr) << c.What;
    TUpdateSession session(*monitor, image, &clock, nullptr);
    EXPECT_EQ(session.Run(std::move(again)).End, TSessionEnd::Updated) << c.What;

    const auto connect = std::find(reader.Exchanges.rbegin(), reader.Exchanges.rend(), "connect 3");
    ASSERT_NE(connect, reader.Exchanges.rend()) << c.What;
    EXPECT_EQ(std::vector<std::string>(connect.base() - 1, reader.Exchanges.end()), c.Exchanges)
        << c.What;
    const auto lines = LogLinesSince(first);
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("SCardBeginTransaction", 0) == 0;
    });
    EXPECT_EQ(logged, c.LogLine != nullptr) << c.What;
    if (c.LogLine) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.LogLine), lines.end()) << c.What;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionTransaction,
    testing::Values(
        TTransactionCase{"granted",
                         true,
                         std::nullopt,
                         {"connect 3", "begin", "attrib 00010103", Detach, "end", "disconnect 2"},
                         nullptr},
        TTransactionCase{"refused",
                         true,
                         0x8010000B,
                         {"connect 3", "begin", "attrib 00010103", Detach, "disconnect 2"},
                         "SCardBeginTransaction failed with 8010000B"},
        TTransactionCase{"not in the library",
                         false,
                         std::nullopt,
                         {"connect 3", "attrib 00010103", Detach, "disconnect 2"},
                         nullptr}));

// The reader is unplugged while its update runs, and the monitor is polled
// meanwhile, as a window's list timer would on the window's thread while
// the engine runs on another: the refresh drops the reader from the
// monitor, but not from the session, which updates it to the end. The
// engine finds it gone from the service and the update ends as a lost
// reader's does.
TEST_F(DownloadTest, ARefreshDuringAnUpdateLeavesTheSessionItsReader) {
    TScriptedDevice& device = AttachReader(service, ReaderA, "SN1");
    StartMonitor();
    std::shared_ptr<TPCSCReader> reader =
        IdentifyAgain(*monitor, TReaderId::Of(*Find(ReaderA)), true);
    ASSERT_NE(reader, nullptr);
    const std::weak_ptr<TPCSCReader> watched = reader;
    struct TRefreshingWindow : IUpdateProgress {
        std::function<void()> Meanwhile;
        void Begin(const std::string&) override {}
        void Progress(int) override {}
        void End() override {}
        void RunEngine(const std::function<void()>& Work) override {
            if (Meanwhile)
                std::exchange(Meanwhile, nullptr)();
            Work();
        }
    } window;
    bool refreshed = false;
    window.Meanwhile = [&] {
        service.Detach(device);
        monitor->Refresh(true);
        refreshed = Find(ReaderA) == nullptr;
        EXPECT_FALSE(watched.expired());
    };
    TUpdateSession session(*monitor, image, &clock, &window);
    const TSessionResult result = session.Run(std::move(reader));
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(result.End, TSessionEnd::Lost);
    EXPECT_TRUE(watched.expired()); // let go once the session ended
}

} // namespace
