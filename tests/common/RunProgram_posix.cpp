/*
 * Runs a program with a merged environment, gathers its standard output and standard error through
 * one pipe, and can kill or signal it while it runs. The parent polls the pipe. With a KillWhen or
 * any signals it wakes every 5 ms to test those predicates between reads; otherwise it blocks
 * until output arrives or the pipe closes. After end of file it reaps the child and reports its
 * exit code when the child exited normally.
 */
#include "tests/common/RunProgram.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TProgramResult RunProgram(const std::string& Path, const std::vector<std::string>& Arguments,
                          const std::map<std::string, std::optional<std::string>>& Environment,
                          const std::function<bool()>& KillWhen,
                          const std::vector<TSignalAt>& Signals) {
    // Inherited variables are kept unless Environment names them, so a name mapped to nullopt is
    // removed and a name mapped to a value is replaced.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!Environment.count(name))
            env.push_back(entry);
    }
    for (const auto& [name, value] : Environment)
        if (value)
            env.push_back(name + "=" + *value);
    // envp and argv point into env and args, so those strings must stay alive and unchanged until
    // execve.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {Path};
    args.insert(args.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(Path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    TProgramResult result;
    char buffer[4096];
    size_t signalled = 0;
    const bool watch = KillWhen || !Signals.empty();
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        // A poll that times out or fails falls through to the predicates. Each wake takes at most
        // one action: first the kill, then the next signal in order.
        if (::poll(&ready, 1, watch ? 5 : -1) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // End of file comes only once every writer has closed the write end, including any
            // descendants that inherited it.
            if (n <= 0)
                break;
            result.Output.append(buffer, static_cast<size_t>(n));
        } else if (KillWhen && !result.Killed && KillWhen()) {
            ::kill(pid, SIGKILL);
            result.Killed = true;
        } else if (signalled < Signals.size() && Signals[signalled].When()) {
            ::kill(pid, Signals[signalled++].Signal);
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the SIGKILL above, leaves ExitCode at its default.
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    return result;
}
