// The frame of a benchmark that drives the real window and answers its boxes.
#pragma once

#include <functional>

// Starts the toolkit with English texts whatever the machine's configuration says (the boxes are
// recognised by them), the harness's box expectations and its failures counted as unexpected
// events; runs `body` and ends the toolkit. Returns the program's exit status: 2 without a display,
// 1 when `body` threw, answered false or met unexpected events, else 0.
int RunWindowBench(const char* bench, char* argv0, const std::function<bool()>& body);
