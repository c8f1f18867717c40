// The container search over a large executable without a container: the
// whole file is read before the window opens, so its rate is the start-up
// cost. Run: build/bench/bench_container
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

#include "firmware/FW_Container.h"
#include "platform/Utf8Path.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestImages.h"

namespace {

void SearchWithoutContainer(benchmark::State& state) {
    TTempDir dir;
    const std::string path = dir.File("large");
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    {
        // Executable-like bytes: varied, never the marker.
        TBytes bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        WriteBytesToFile(path, bytes);
    }
    platform::TFile file(std::fopen(path.c_str(), "rb"));
    for (auto _ : state) {
        uint32_t length = 0;
        std::string name;
        uint8_t mode = 0;
        benchmark::DoNotOptimize(LocateAttachedFirmware(file.get(), length, name, mode));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

} // namespace

BENCHMARK(SearchWithoutContainer)->Arg(3)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
