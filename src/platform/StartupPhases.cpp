#include "platform/StartupPhases.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The file, opened at the first phase's end; -1 when none is named or it cannot be written.
int PhaseFile()
{
    static const int file = [] {
        const char* path = std::getenv("TAVRO_STARTUP_PHASES");
        return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    return file;
}

} // namespace

void NoteStartupPhase(const char* phase)
{
    const int file = PhaseFile();
    if (file < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%lld %s\n",
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, phase);
    if (length > 0 && size_t(length) < sizeof line)
        (void)!write(file, line, size_t(length));
}
