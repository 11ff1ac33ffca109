// Failures of the system calls that end a save (fsync, close, rename), made on demand. The test
// program defines these three functions itself, in front of the C library's: they pass every call on
// unless a fault is armed, so the code under test stays as it ships.
#pragma once

#include <string>

enum class SystemCall { Fsync, Close, Rename };

std::string NameOf(SystemCall call);

// While it lives, `call` fails with `error`: fsync and close on regular files only (a folder's
// fsync or a device's close goes through), rename always. A failing close still closes the
// descriptor, as Linux does.
class SystemCallFault {
public:
    SystemCallFault(SystemCall call, int error);
    ~SystemCallFault();
    SystemCallFault(const SystemCallFault&) = delete;
    SystemCallFault& operator=(const SystemCallFault&) = delete;

    // How many calls it made fail.
    int Failures() const;
};
