#pragma once

#include <vortal/CVortalExpressEvents.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vortal {

/// The client's event sinks by cookie. Cookies count from 1 and are never reused; every event goes to
/// every sink in ascending cookie order. A walk runs over the sinks connected when it began and skips one
/// disconnected meanwhile, so a handler may connect and disconnect sinks freely. Used under the engine lock.
class EventSinks
{
public:
    /// Stores the sink (not null) under a new cookie and returns the cookie.
    long connect(CVortalExpressEvents* sink)
    {
        ++m_counter;
        m_sinks.emplace(m_counter, sink);
        return m_counter;
    }
    /// Removes the sink of the cookie; nothing for an unknown cookie.
    void disconnect(long cookie) { m_sinks.erase(cookie); }
    bool empty() const { return m_sinks.empty(); }

    /// Calls visit(sink) for each sink connected now that is still connected when its turn comes.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        std::vector<std::pair<long, CVortalExpressEvents*>> snapshot(m_sinks.begin(), m_sinks.end());
        for (const auto& [cookie, sink] : snapshot) {
            const auto found = m_sinks.find(cookie);
            if (found != m_sinks.end() && found->second == sink)
                visit(*sink);
        }
    }

private:
    std::map<long, CVortalExpressEvents*> m_sinks;
    long m_counter = 0;
};

} // namespace vortal
