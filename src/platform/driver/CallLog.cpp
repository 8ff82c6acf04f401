/*
 * Appends driver calls to one vector and answers queries from it; each method holds the same mutex
 * for its whole body, and the readers return copies or a number, so no caller keeps a reference
 * into a vector that another thread may grow.
 */
#include "platform/driver/CallLog.h"

#include <algorithm>

namespace vortal {

void CallLog::record(DriverCall call, std::string detail)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back({call, std::move(detail)});
}

std::vector<CallLogEntry> CallLog::entries() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released.
    return m_entries;
}

std::vector<DriverCall> CallLog::calls() const
{
    std::lock_guard lock(m_mutex);
    std::vector<DriverCall> calls;
    calls.reserve(m_entries.size());
    for (const CallLogEntry& entry : m_entries)
        calls.push_back(entry.call);
    return calls;
}

int64_t CallLog::count(DriverCall call) const
{
    std::lock_guard lock(m_mutex);
    return std::count_if(m_entries.begin(), m_entries.end(),
                         [call](const CallLogEntry& entry) { return entry.call == call; });
}

void CallLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace vortal
