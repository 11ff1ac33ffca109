// The token module's calls, and other work that can take long (a file's key derivation), run on
// one thread of their own, one piece at a time and in the order asked. The thread that asks waits
// for the answer; a window keeps its own events going meanwhile through the Waiting it set, so that
// it repaints and its progress boxes move while the card works.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

class CardThread {
public:
    // How a waiting thread spends the time until its work is done.
    class Waiting {
    public:
        virtual ~Waiting() = default;
        // Returns once `waitFor` has answered true. `waitFor(d)` blocks for at most `d` and tells
        // whether the work is done.
        virtual void WhileBusy(const std::function<bool(std::chrono::milliseconds)>& waitFor) = 0;
    };

    static CardThread& Instance();
    ~CardThread();
    CardThread(const CardThread&) = delete;
    CardThread& operator=(const CardThread&) = delete;

    // The waiting of the window's thread; nullptr: plain blocking waits. Setting one also forgets an
    // earlier EndOperations.
    void SetWaiting(Waiting* waiting, std::thread::id waitingThread);
    // Back to plain blocking waits, unless another Waiting has been set since.
    void Forget(const Waiting* waiting);
    // The program is ending: while a Waiting is set, no further module call is started (callable
    // from any thread, a signal watcher's too).
    void EndOperations() { ending = true; }
    bool Ending() const { return ending; }
    // The module call about to be made may not start (see EndOperations).
    bool Refuses() const { return ending && waiting.load() != nullptr; }

    // Runs `work` on the card thread and returns its result (rethrowing what it threw). On the card
    // thread itself `work` runs at once.
    template <typename Work>
    auto Run(Work&& work) -> decltype(work())
    {
        using Result = decltype(work());
        if (std::this_thread::get_id() == workerId.load())
            return work();
        if constexpr (std::is_void_v<Result>) {
            Execute([&] { work(); });
        } else {
            std::optional<Result> result;
            Execute([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

private:
    CardThread() = default;

    struct Job {
        std::function<void()> work;
        std::atomic<bool> done{false};
        std::exception_ptr failure;
    };
    void Execute(std::function<void()> work);
    // Waits a moment without sleeping for `ready`: a thread put to sleep takes far longer to wake
    // than a quick module call takes to answer. True when it came.
    template <typename Ready>
    static bool SpinFor(Ready&& ready)
    {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    static constexpr std::chrono::microseconds kSpin{200};
    void Serve();
    void StartWorker();

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;
    std::atomic<size_t> queued{0};
    bool stopping = false;
    std::thread worker;
    std::atomic<std::thread::id> workerId{};

    std::atomic<Waiting*> waiting{nullptr};
    std::thread::id waitingThread;
    std::atomic<bool> ending{false};
};
