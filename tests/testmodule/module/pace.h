// How long the module takes to answer, and who is inside it: a slow card (a wait before every
// call, a longer one before some functions), the holder's time at the PIN pad, a hung function,
// and the calls inside the module at once. It has locks of its own, apart from the module's
// state, so that a call waiting here leaves the state and the TM_ functions to everyone else.
#ifndef TLXTEST_PACE_H
#define TLXTEST_PACE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace tlxtest {

class Pace {
public:
    // Every setting off; a hung call goes on.
    void Reset();
    void SetLatency(unsigned long micros);
    void SetFunctionDelay(const std::string& function, unsigned long micros);
    void SetPadWait(unsigned long millis);
    // The next call of `function` stops in Enter until Release; "" disarms and releases.
    void SetHang(const std::string& function);
    void Release();

    // A call of `function` comes in: it is counted, held while hung, then waits its delays.
    void Enter(const std::string& function);
    void Leave();
    // The holder types the PIN on the pad.
    void WaitAtPad();

    unsigned long MaxInside();
    // The count starts again from the calls inside now.
    void ClearMaxInside();

private:
    // The card answers one call at a time: delays of calls from several threads follow each other.
    void Wait(std::chrono::microseconds delay);

    std::mutex mutex_;
    std::condition_variable released_;
    unsigned long latencyMicros_ = 0;
    unsigned long padWaitMillis_ = 0;
    std::map<std::string, unsigned long> functionDelays_;
    std::string hang_;
    unsigned long releases_ = 0;
    unsigned long inside_ = 0;
    unsigned long maxInside_ = 0;
    std::mutex card_;
};

// Counts one call inside the module for as long as it lives.
class InsideModule {
public:
    InsideModule(Pace& pace, const std::string& function) : pace_(pace) { pace_.Enter(function); }
    ~InsideModule() { pace_.Leave(); }
    InsideModule(const InsideModule&) = delete;
    InsideModule& operator=(const InsideModule&) = delete;

private:
    Pace& pace_;
};

}  // namespace tlxtest

#endif
