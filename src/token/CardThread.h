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

    using Clock = std::chrono::steady_clock;
    // How long a module call may legitimately take: once the program is asked to end, a call is
    // waited for this long from its start before the program ends without the module. A card
    // generates a key or re-initialises itself in a minute or two; the holder types a PIN at the
    // reader's PIN pad in a minute or so; any other call, and the program's own work between
    // calls, answers within seconds.
    static constexpr std::chrono::minutes kKeyGenerationPatience{5};
    static constexpr std::chrono::minutes kPinPadPatience{3};
    static constexpr std::chrono::seconds kCallPatience{30};

    static CardThread& Instance();
    ~CardThread();
    CardThread(const CardThread&) = delete;
    CardThread& operator=(const CardThread&) = delete;

    // Ends the thread, once the work under way is done; the next work starts a new one. A module
    // that keeps data of the thread calling it releases that data as the thread ends: the module
    // must still be loaded then.
    void Stop();

    // The waiting of the window's thread; nullptr: plain blocking waits. Setting one also forgets
    // earlier requests to end.
    void SetWaiting(Waiting* waiting, std::thread::id waitingThread);
    // Back to plain blocking waits, unless another Waiting has been set since.
    void Forget(const Waiting* waiting);
    // A request to end the program (a signal, the window's close): from the first one on, while a
    // Waiting is set, no further module call is started. Callable from any thread, a signal
    // watcher's too.
    void AskToEnd() { ++endRequests; }
    // The program is ending, as asked by an earlier request or by the program itself; not a request
    // of its own.
    void EndOperations()
    {
        int none = 0;
        endRequests.compare_exchange_strong(none, 1);
    }
    bool Ending() const { return endRequests.load() > 0; }
    // Asked to end more than once: no call is waited for any longer.
    bool EndingAtOnce() const { return endRequests.load() > 1; }
    // The module call about to be made may not start (see AskToEnd), unless it undoes what the
    // operation did (see Undoing).
    bool Refuses() const { return Ending() && waiting.load() != nullptr && undoing.load() == 0; }
    // The call under way (or the work between calls) has gone on longer than it can legitimately.
    bool Overdue() const { return Clock::now().time_since_epoch().count() > overdueAt.load(); }

    // While one lives, calls are made even though the program is ending: the steps that undo what
    // an operation already did on the card, and the end of the module's sessions.
    class Undoing {
    public:
        Undoing() { ++Instance().undoing; }
        ~Undoing() { --Instance().undoing; }
        Undoing(const Undoing&) = delete;
        Undoing& operator=(const Undoing&) = delete;
    };

    // Marks the module call made on the card thread while it lives as one that may take `patience`.
    class Patience {
    public:
        explicit Patience(Clock::duration patience) { Instance().Expect(patience); }
        ~Patience() { Instance().Expect(kCallPatience); }
        Patience(const Patience&) = delete;
        Patience& operator=(const Patience&) = delete;
    };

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

    // What the card thread does from now on may take `patience`.
    void Expect(Clock::duration patience) { overdueAt = (Clock::now() + patience).time_since_epoch().count(); }

    std::atomic<Waiting*> waiting{nullptr};
    std::thread::id waitingThread;
    std::atomic<int> endRequests{0};
    std::atomic<int> undoing{0};
    std::atomic<Clock::rep> overdueAt{Clock::rep(0)};
};
