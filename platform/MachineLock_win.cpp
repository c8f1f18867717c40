#include "platform/MachineLock.h"

#include <windows.h>

#include "platform/WideText.h"

namespace platform {

TMachineLock::TTry TMachineLock::TryTake(std::string& Error) {
    if (held_)
        return mlTaken;
    if (!mutex_) {
        // A name outside the system's namespaces (a file's path, from a
        // test) is made one of this session: no backslash may stand in it.
        std::string name = name_;
        if (name.rfind("Global\\", 0) != 0 && name.rfind("Local\\", 0) != 0) {
            for (char& c : name)
                if (c == '\\')
                    c = '/';
            name = "Local\\" + name;
        }
        mutex_ = CreateMutexW(nullptr, FALSE, WideFromUtf8(name).c_str());
        if (!mutex_) {
            Error = "CreateMutex failed with " + std::to_string(GetLastError());
            return mlUnavailable;
        }
    }
    // Only other threads and processes find it busy: the thread that holds
    // the mutex would take it again.
    switch (WaitForSingleObject(static_cast<HANDLE>(mutex_), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its last holder ended without letting it go
        held_ = true;
        return mlTaken;
    case WAIT_TIMEOUT:
        return mlBusy;
    default:
        Error = "WaitForSingleObject failed with " + std::to_string(GetLastError());
        return mlUnavailable;
    }
}

void TMachineLock::Release() {
    if (mutex_) {
        if (held_)
            ReleaseMutex(static_cast<HANDLE>(mutex_));
        CloseHandle(static_cast<HANDLE>(mutex_));
        mutex_ = nullptr;
    }
    held_ = false;
}

std::string UpdateLockName() {
    return "Global\\FWUpdate.Update";
}

} // namespace platform
