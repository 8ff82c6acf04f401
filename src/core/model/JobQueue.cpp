/*
 * Links jobs through their own next pointers and stores neither tail nor count, so append and size
 * walk the list. Destruction takes the head repeatedly.
 */
#include "core/model/JobQueue.h"

namespace vortal {

JobQueue::~JobQueue()
{
    while (m_head != nullptr)
        take(m_head).reset();
}

size_t JobQueue::size() const
{
    size_t count = 0;
    for (const Tsequencer* job = m_head; job != nullptr; job = job->getNext())
        ++count;
    return count;
}

void JobQueue::append(std::unique_ptr<Tsequencer> job)
{
    if (!job)
        return;
    Tsequencer* const added = job.release();
    // A leftover link would pull foreign jobs into this list.
    added->setNext(nullptr);
    if (m_head == nullptr) {
        m_head = added;
        return;
    }
    Tsequencer* tail = m_head;
    while (tail->getNext() != nullptr)
        tail = tail->getNext();
    tail->setNext(added);
}

std::unique_ptr<Tsequencer> JobQueue::take(Tsequencer* job)
{
    if (job == nullptr)
        return nullptr;
    if (m_head == job) {
        m_head = job->getNext();
    } else {
        Tsequencer* previous = m_head;
        while (previous != nullptr && previous->getNext() != job)
            previous = previous->getNext();
        // The walk ended without a match, so the job is not queued here and its link and ownership
        // stay untouched.
        if (previous == nullptr)
            return nullptr;
        previous->setNext(job->getNext());
    }
    job->setNext(nullptr);
    return std::unique_ptr<Tsequencer>(job);
}

} // namespace vortal
