// Running the event loop from a test: events posted by threads and deferred deletions are handled
// only while the test pumps.
#pragma once

#include <chrono>
#include <functional>

// Handles pending events and idle work once.
void PumpPending();

// Pumps until `done` is true or `timeout` has passed; returns `done`'s last answer.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Pumps for this long, whatever happens (to prove that nothing more arrives).
void PumpFor(std::chrono::milliseconds duration);
