#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// A private pcscd in a mount namespace of its own that serves the reader
// simulator's devices through the simulator's reader driver, run by
// readersim-pcscd, which restarts it whenever the devices show other
// readers. Clients in this process reach it through pcsc-lite's own
// library; that library fixes the socket's name at its first call, so one
// work folder serves a whole test program (Linux only; needs root).
class TPrivatePcscd {
public:
    // Sets PCSCLITE_CSOCK_NAME for this process: construct before any call
    // into the client library.
    TPrivatePcscd(std::string Supervisor, std::string Driver, std::string WorkDir);
    ~TPrivatePcscd();
    TPrivatePcscd(const TPrivatePcscd&) = delete;
    TPrivatePcscd& operator=(const TPrivatePcscd&) = delete;

    // Why no private pcscd can run here, or empty: pcscd missing, mount
    // namespaces not permitted, or, in a sanitizer build, the runtime that
    // pcscd needs to load the instrumented driver missing.
    static std::string Unavailable();

    // Serves the scenario file with a fresh state; false with the reason
    // when pcscd did not come up within 5 s. Stops what ran before.
    bool Start(const std::string& Scenario, std::string& Error);
    void Stop();

    // What readersim-pcscd reported so far, a line each:
    // "<ms>\tSTART\t<reader>..." and "<ms>\tSTOP".
    std::vector<std::string> Events() const;
    // The reader lists pcscd was started with, in order ("" for none).
    std::vector<std::string> Served() const;
    // Where pcscd's and the supervisor's output go, for failure messages.
    std::string Logs() const;

private:
    std::string supervisor_;
    std::string driver_;
    std::string work_;
    pid_t pid_ = 0;
};
