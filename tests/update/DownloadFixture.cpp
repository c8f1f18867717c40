#include "DownloadFixture.h"

#include <algorithm>
#include <cstdlib>

#include "tests/common/TempDir.h"

namespace {

// The engines here log to their tests. Should anything reach the program's
// log all the same, it names its file from TEMP at first use; this keeps that
// file off the machine's own temporary folder.
struct TLogWithoutFile {
    TTempDir dir;
    TLogWithoutFile() {
        const std::string absent = dir.File("absent");
        SetEnv("TEMP", absent);
        SetEnv("TMP", absent);
    }
} logWithoutFile;

} // namespace

bool DownloadTest::Logged(const std::string& Line) const {
    return std::find(log.begin(), log.end(), Line) != log.end();
}

std::vector<std::string> DownloadTest::LogFrom(const std::string& From) const {
    return {std::find(log.begin(), log.end(), From), log.end()};
}
