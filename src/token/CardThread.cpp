/*
 * Hands work from the threads that ask to a single worker thread, which is started by the first
 * piece of work. Execute queues a Job and waits until it is done; Serve takes jobs from the front,
 * runs them outside the lock and keeps what they throw for Execute to rethrow. The one condition
 * variable announces both new work and finished work, so it wakes everyone and each waiter tests
 * its own condition.
 */
#include "token/CardThread.h"

CardThread& CardThread::Instance()
{
    static CardThread instance;
    return instance;
}

CardThread::~CardThread()
{
    Stop();
}

// Work still queued is run before the thread ends, as Serve returns only once the queue is empty.
// Clearing `stopping` after the join lets a later StartWorker begin afresh.
void CardThread::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
    std::lock_guard<std::mutex> guard(lock);
    stopping = false;
    workerId = std::thread::id{};
}

void CardThread::SetWaiting(Waiting* newWaiting, std::thread::id thread)
{
    std::lock_guard<std::mutex> guard(lock);
    waiting = newWaiting;
    waitingThread = thread;
    endRequests = 0;
}

void CardThread::Forget(const Waiting* old)
{
    std::lock_guard<std::mutex> guard(lock);
    if (waiting == old) {
        waiting = nullptr;
        waitingThread = {};
    }
}

void CardThread::StartWorker()
{
    if (worker.joinable())
        return;
    worker = std::thread([this] { Serve(); });
    workerId = worker.get_id();
}

void CardThread::Execute(std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    Waiting* waitingHere = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        StartWorker();
        queue.push_back(job);
        ++queued;
        // Only the thread that SetWaiting named runs its Waiting; other threads block plainly.
        if (std::this_thread::get_id() == waitingThread)
            waitingHere = waiting;
    }
    changed.notify_all();
    SpinFor([&job] { return job->done.load(); });

    const auto waitFor = [this, &job](std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&job] { return job->done.load(); });
    };
    if (waitingHere) {
        waitingHere->WhileBusy(waitFor);
    } else {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&job] { return job->done.load(); });
    }
    if (job->failure)
        std::rethrow_exception(job->failure);
}

void CardThread::Serve()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        std::shared_ptr<Job> job = queue.front();
        queue.pop_front();
        --queued;
        guard.unlock();
        Expect(kCallPatience);
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        guard.lock();
        // Set under the lock, so that a waiter cannot miss the wake-up between its test and its
        // sleep.
        job->done = true;
        changed.notify_all();
        // The next call usually follows at once.
        guard.unlock();
        SpinFor([this] { return queued.load() > 0; });
        guard.lock();
    }
}
