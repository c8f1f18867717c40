// A program for the tests to start: TestChild <exit code> <milliseconds to
// sleep> [file [words...]] writes each word as "[word]" on a line of the file,
// sleeps, and ends with the exit code.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3)
        return 100;
    if (argc >= 4) {
        std::ofstream out(argv[3], std::ios::binary);
        for (int i = 4; i < argc; ++i)
            out << "[" << argv[i] << "]\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return std::atoi(argv[1]);
}
