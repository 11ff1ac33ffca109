/*
 * Simulates a slow or hung card by holding calls in Enter. One mutex guards the settings and
 * counters, and a second one is held during sleeps, so settings can be changed while calls wait.
 * Each Enter needs a matching Leave, or the count of calls inside stays too high.
 */
#include <algorithm>
#include <thread>

#include "pace.h"

namespace tlxtest {

void Pace::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latencyMicros_ = 0;
        padWaitMillis_ = 0;
        functionDelays_.clear();
    }
    // Done outside the block above, because Release locks the same non-recursive mutex.
    SetHang("");
}

void Pace::SetLatency(unsigned long micros) {
    std::lock_guard<std::mutex> lock(mutex_);
    latencyMicros_ = micros;
}

void Pace::SetFunctionDelay(const std::string& function, unsigned long micros) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (micros == 0) {
        functionDelays_.erase(function);
    } else {
        functionDelays_[function] = micros;
    }
}

void Pace::SetPadWait(unsigned long millis) {
    std::lock_guard<std::mutex> lock(mutex_);
    padWaitMillis_ = millis;
}

void Pace::SetHang(const std::string& function) {
    if (function.empty()) {
        Release();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    hang_ = function;
}

void Pace::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_.clear();
        ++releases_;
    }
    released_.notify_all();
}

void Pace::Enter(const std::string& function) {
    std::chrono::microseconds delay{0};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        maxInside_ = std::max(maxInside_, ++inside_);
        if (!hang_.empty() && hang_ == function) {
            // Disarmed before waiting, so one SetHang stops one call. Waiting for the release
            // count to change, not for hang_ to be empty, ignores spurious wakeups and keeps the
            // call held until a real Release.
            hang_.clear();
            const unsigned long releases = releases_;
            released_.wait(lock, [&] { return releases_ != releases; });
        }
        const auto found = functionDelays_.find(function);
        // The delays add up: latency 1000 and a function delay of 5000 give 6000 microseconds.
        delay = std::chrono::microseconds(latencyMicros_ + (found != functionDelays_.end() ? found->second : 0));
    }
    Wait(delay);
}

void Pace::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
}

void Pace::WaitAtPad() {
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wait = std::chrono::milliseconds(padWaitMillis_);
    }
    Wait(wait);
}

unsigned long Pace::MaxInside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxInside_;
}

void Pace::ClearMaxInside() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts from inside_, not zero, since calls still inside belong to the new peak.
    maxInside_ = inside_;
}

void Pace::Wait(std::chrono::microseconds delay) {
    if (delay.count() == 0) {
        return;
    }
    // Sleeping with card_ held makes delays queue: two threads with 10 ms each take about 20 ms
    // together. A zero delay returns earlier and does not queue.
    std::lock_guard<std::mutex> card(card_);
    std::this_thread::sleep_for(delay);
}

}  // namespace tlxtest
