// Loaded by the platform tests to see where a library is looked for.
extern "C" __declspec(dllexport) int FwProbeAnswer() {
    return 42;
}
