#pragma once

#include "pipeline/frame/Tsequencer.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vortal {

/// One queue of jobs: a singly linked list through each job's own next link. The queue owns its jobs
/// from append until they are taken out again; its destructor deletes those that remain. Not locked:
/// the model changes its queues under the engine lock.
class JobQueue
{
public:
    JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;
    ~JobQueue();

    Tsequencer* head() const { return m_head; }
    bool empty() const { return m_head == nullptr; }
    size_t size() const;

    /// Appends the job at the tail and takes ownership.
    void append(std::unique_ptr<Tsequencer> job);
    /// Takes the job out of the queue and hands back its ownership; null when it is not queued here.
    std::unique_ptr<Tsequencer> take(Tsequencer* job);
    /// Takes out every job except `keep` (which may be null) for which `matches` answers true, in queue
    /// order. The caller deletes them; nothing runs on a job while the list is relinked.
    template <typename Matches>
    std::vector<std::unique_ptr<Tsequencer>> takeIf(const Tsequencer* keep, Matches matches)
    {
        std::vector<std::unique_ptr<Tsequencer>> taken;
        for (Tsequencer* job = m_head; job != nullptr;) {
            Tsequencer* const next = job->getNext();
            if (job != keep && matches(*job))
                taken.push_back(take(job));
            job = next;
        }
        return taken;
    }

private:
    Tsequencer* m_head = nullptr;
};

} // namespace vortal
