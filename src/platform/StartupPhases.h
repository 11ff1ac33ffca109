// Where the program's start spends its time, for the start-up benchmark: the end of each phase is
// written, with the monotonic clock's time in nanoseconds, to the file that the environment's
// TAVRO_STARTUP_PHASES names. Without it nothing is written.
#pragma once

// Notes that `phase` has just ended.
void NoteStartupPhase(const char* phase);
