#pragma once
#include <string>

// A fresh, empty folder for one test, removed with everything in it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() joined with a name by the platform's delimiter.
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// A text (a path, a reader's name) as the inside of a JSON string: Windows
// paths hold backslashes.
std::string JsonText(const std::string& Text);

// Sets an environment variable of this process; an empty value unsets it
// on POSIX and empties it on Windows, where the two are the same to getenv.
void SetEnv(const char* Name, const std::string& Value);
