#pragma once

// An in-memory log of driver calls, safe to write and read from several threads.

#include "platform/driver/DriverCall.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vortal {

struct CallLogEntry
{
    DriverCall call;
    std::string detail; // arguments worth checking, "name=value" separated by blanks
};

class CallLog
{
public:
    void record(DriverCall call, std::string detail = {});
    std::vector<CallLogEntry> entries() const;
    /// Only the calls, in order.
    std::vector<DriverCall> calls() const;
    int64_t count(DriverCall call) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<CallLogEntry> m_entries;
};

} // namespace vortal
