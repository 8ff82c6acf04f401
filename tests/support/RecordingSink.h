/*
 * Plays the client's side of the event interface and keeps what the callbacks bring, so that a
 * test can check it afterwards. A handler that records stores its event through note first, then
 * keeps any payload, and last writes its answer or runs the test's hook. The event list is shared
 * by the delivering threads and the test, so a mutex guards it and readers get a copy.
 */
#pragma once

#include <vortal/CVortalExpressEvents.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortal::test {

/// A client's sink that notes every event with its thread, and may answer or act in a handler.
class RecordingSink : public CVortalExpressEvents
{
public:
    struct Event
    {
        std::string kind; ///< "change", "image", "notify", "progress", "error", "waiting"
        long code = 0;    ///< tag, use, notify or progress code
        long value = 0;   ///< image id or progress value
        long bytes = 0;
        std::thread::id thread;
    };

    void OnPropertyChange(long tag) override { note(make("change", tag)); }
    void OnImage(long use, long imageId, long infoSize, void* info, long byteCount, void* pixels) override
    {
        note(make("image", use, imageId, byteCount));
        if (info != nullptr && infoSize > 0) {
            // The lock ends with this block, so an onImage hook may call events or clear without
            // deadlocking on the non-recursive mutex.
            const std::scoped_lock guard(m_mutex);
            infos.emplace_back(static_cast<const char*>(info), static_cast<std::size_t>(infoSize));
        }
        if (pixels != nullptr && byteCount > 0)
            pixelBytes.insert(pixelBytes.end(), static_cast<const uint8_t*>(pixels),
                              static_cast<const uint8_t*>(pixels) + byteCount);
        if (onImage)
            onImage(use);
    }
    void OnNotify(long code, void* arg) override
    {
        note(make("notify", code));
        if (code == 5 && arg != nullptr)
            *static_cast<long*>(arg) = networkAnswer;
    }
    void OnProgress(long code, long value, bool* cancel) override
    {
        note(make("progress", code, value));
        // With the flag off, the caller's *cancel is left as it was, not set to false.
        if (cancel != nullptr && cancelOnProgress)
            *cancel = true;
        if (onProgress)
            onProgress(code);
    }
    void OnError() override
    {
        note(make("error"));
        if (onError)
            onError();
    }
    bool OnWaiting() override { return false; }

    std::vector<Event> events() const
    {
        const std::scoped_lock guard(m_mutex);
        return m_events;
    }
    std::vector<long> codes(const std::string& kind) const
    {
        std::vector<long> out;
        // Filters a copy taken under the lock, so the loop itself runs unlocked. Repeats stay in
        // order: progress codes 2, 2, 3 give {2, 2, 3}.
        for (const Event& event : events())
            if (event.kind == kind)
                out.push_back(event.code);
        return out;
    }
    void clear()
    {
        const std::scoped_lock guard(m_mutex);
        // Drops the events alone; infos and pixelBytes keep what earlier images added.
        m_events.clear();
    }

    long networkAnswer = 0;
    bool cancelOnProgress = false;
    std::function<void(long)> onImage;
    std::function<void(long)> onProgress;
    std::function<void()> onError;
    /// Every packed bitmap header delivered, in order.
    std::vector<std::string> infos;
    std::vector<uint8_t> pixelBytes;

private:
    static Event make(std::string kind, long code = 0, long value = 0, long bytes = 0)
    {
        Event event;
        event.kind = std::move(kind);
        event.code = code;
        event.value = value;
        event.bytes = bytes;
        return event;
    }
    void note(Event event)
    {
        // Must run in the handler's own call, since it names the thread that delivered the event.
        event.thread = std::this_thread::get_id();
        const std::scoped_lock guard(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace vortal::test
