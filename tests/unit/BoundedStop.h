// Stops a notifier within a bounded time: a fault that keeps its thread from ending fails the test
// within seconds instead of hanging the suite.
#pragma once

#include "monitor/CSCNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

inline void StopWithin(CSCNotifier& notifier, std::chrono::seconds limit = std::chrono::seconds(5))
{
    std::packaged_task<void()> stop([&notifier] { notifier.Stop(); });
    std::future<void> done = stop.get_future();
    std::thread stopper(std::move(stop));
    if (done.wait_for(limit) == std::future_status::ready) {
        stopper.join();
        return;
    }
    // The thread cannot be ended from here; the process ends with the failure on record.
    ADD_FAILURE() << "the notifier did not stop within " << limit.count() << " s";
    std::fprintf(stderr, "notifier stop hung: ending the test process\n");
    std::fflush(nullptr);
    std::_Exit(1);
}
