// Prepares a folder for a private pcscd that serves a scenario's devices:
//   readersim-conf SCENARIO.json DRIVER.so FOLDER
// then: tools/readersim/private-pcscd.sh WORKDIR FOLDER/reader.conf
#include <cstdio>
#include <string>

#include "SimReaderConf.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: readersim-conf SCENARIO.json DRIVER.so FOLDER\n");
        return 2;
    }
    readersim::TScenario scenario;
    std::string error;
    if (!readersim::LoadScenarioFile(argv[1], scenario, error) ||
        !readersim::WriteReaderConf(scenario, argv[2], argv[3], error)) {
        std::fprintf(stderr, "readersim-conf: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
