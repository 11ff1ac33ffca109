// An event sink that records the reader and card events the notifier posts, from any thread,
// without needing an event loop.
#pragma once

#include "monitor/ReaderEvents.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class EventRecorder : public wxEvtHandler {
public:
    // The notifier hands its events over from its own thread, where only QueueEvent with an event
    // of its own is safe; a copy made here would share the string with the posting thread.
    void AddPendingEvent(const wxEvent& event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back("posted-from-thread-by-copy");
        (void)event;
        arrived.notify_all();
    }

    // Events as short texts: "added:<reader>:<0|1>", "inserted:<reader>", "removed:<reader>",
    // "gone:<reader>".
    void QueueEvent(wxEvent* event) override
    {
        auto* command = static_cast<wxCommandEvent*>(event);
        const std::string reader = command->GetString().utf8_string();
        std::string text;
        if (event->GetEventType() == EVT_READER_ADDED)
            text = "added:" + reader + ":" + std::to_string(command->GetExtraLong());
        else if (event->GetEventType() == EVT_CARD_INSERTED)
            text = "inserted:" + reader;
        else if (event->GetEventType() == EVT_CARD_REMOVED)
            text = "removed:" + reader;
        else if (event->GetEventType() == EVT_READER_REMOVED)
            text = "gone:" + reader;
        else
            text = "other";
        delete event;
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(text);
        arrived.notify_all();
    }

    // Waits until at least `count` events have arrived (bounded), then takes them all.
    std::vector<std::string> Take(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex);
        arrived.wait_for(guard, timeout, [&] { return events.size() >= count; });
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    // Everything that arrives within `quiet` (to prove that nothing more comes).
    std::vector<std::string> TakeAfter(std::chrono::milliseconds quiet)
    {
        std::unique_lock<std::mutex> guard(mutex);
        arrived.wait_for(guard, quiet, [] { return false; });
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> events;
};
