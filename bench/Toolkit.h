// The toolkit as the benchmark programs start it: the program's own application object on the
// display, as the window tests use it.
#pragma once

// Starts it, with the toolkit's log on stderr, its asserts counted and every image format known;
// false (said on stderr in the name of `bench`) when there is no display to start on.
bool StartProgramToolkit(const char* bench, char* argv0);
