// The command line is outside input: any argument vector, under either
// platform's rules, gives parameters and never a fault. Arguments are the
// input's pieces between 0 bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/FW_Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size && arguments.size() <= 16; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    const TParams platform(arguments);
    for (const bool lower : {false, true})
        for (const bool slash : {false, true}) {
            TParams params(std::vector<std::string>{});
            ParseParams(params, arguments, TParamRules{lower, slash});
            // A file name is one argument, at most unquoted and (where
            // names ignore case) lower-cased.
            bool fromArgument = params.FileName.empty();
            for (const std::string& argument : arguments) {
                std::string name = argument;
                if (lower)
                    for (char& c : name)
                        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                fromArgument =
                    fromArgument || name == params.FileName || name.find(params.FileName) <= 1;
            }
            if (!fromArgument)
                __builtin_trap();
        }
    return 0;
}
