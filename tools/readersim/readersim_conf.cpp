// Prepares a folder for a private pcscd that serves a scenario's devices:
//   readersim-conf SCENARIO.json DRIVER.so FOLDER
// then: tools/readersim/private-pcscd.sh WORKDIR FOLDER/reader.conf
// With READERSIM_STATE set, the readers are those the devices show now.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SimReaderConf.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: readersim-conf SCENARIO.json DRIVER.so FOLDER\n");
        return 2;
    }
    const char* state = std::getenv("READERSIM_STATE");
    readersim::TScenario scenario;
    std::string error;
    if (!readersim::LoadScenarioFile(argv[1], scenario, error) ||
        !readersim::WriteReaderConf(scenario, state ? state : "", argv[2], argv[3], error)) {
        std::fprintf(stderr, "readersim-conf: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
