#pragma once

// A recording collaborator for the hub tests: every callback the hub makes on it is appended to a
// shared log, gets answer a value that names the answering probe, and a test can hang an action on
// its next received message.

#include "core/base/cCollaborator.h"

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace vortal::test {

enum class CallKind
{
    Receive,
    ReceiveKeyed,
    Announced,
    AnnouncedKeyed,
    Get,
    GetKeyed,
    GetPointer,
    GetPointerKeyed,
    GetIndexed,
    GetIndexedPointer,
    Put,
    PutKeyed,
    PutPointer,
    PutPointerKeyed,
    Limit,
};

struct Call
{
    int who;
    CallKind kind;
    int32_t id;
    uint32_t key = 0;
    int64_t value = 0; ///< put value, pointer cell index, limit proposal or indexes (i * 1000 + j)

    bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "{who " << c.who << " kind " << static_cast<int>(c.kind) << " id " << c.id << " key "
               << c.key << " value " << c.value << "}";
}

/// Cells whose addresses the probes hand out as pointer values; a pointer names its cell by index.
inline std::array<int, 64> g_cells{};

inline void* cellPointer(int index)
{
    return &g_cells[static_cast<size_t>(index)];
}

inline int64_t cellIndex(const void* pointer)
{
    return pointer == nullptr ? -1 : static_cast<const int*>(pointer) - g_cells.data();
}

/// The value a probe answers: it names the probe, the id and the key, so a test sees who answered.
inline int32_t answerOf(int who, int32_t id, uint32_t key)
{
    return who * 1000000 + (id % 1000) * 100 + static_cast<int32_t>(key);
}

inline int32_t limitOf(int who, int32_t proposed)
{
    return proposed / 2 + who;
}

class Probe : public cCollaborator
{
public:
    Probe(CollaboratorHub* hub, int who, std::vector<Call>* log) : cCollaborator(hub), m_who(who), m_log(log)
    {}

    int who() const { return m_who; }

    /// Claims every announcement as handled when set.
    bool m_announcedAnswer = false;
    /// Run (once) when the probe next receives a message, after the call is logged.
    std::function<void()> m_onReceive;
    /// Run (once) when the probe is next asked about an announcement, after the call is logged.
    std::function<void()> m_onAnnounced;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override
    {
        log({m_who, CallKind::GetKeyed, id, key});
        return answerOf(m_who, id, key);
    }
    int32_t CoPublisherGetValue(int32_t id) override
    {
        log({m_who, CallKind::Get, id});
        return answerOf(m_who, id, 0);
    }
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override
    {
        log({m_who, CallKind::GetPointerKeyed, id, key});
        return cellPointer(m_who);
    }
    void* CoPublisherGetPointer(int32_t id) override
    {
        log({m_who, CallKind::GetPointer, id});
        return cellPointer(m_who);
    }
    int32_t CoPublisherGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key) override
    {
        log({m_who, CallKind::GetIndexed, id, key, i * 1000 + j});
        return answerOf(m_who, id, key) + 1;
    }
    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key) override
    {
        log({m_who, CallKind::GetIndexedPointer, id, key, i * 1000 + j});
        return cellPointer(m_who + 32);
    }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override
    {
        log({m_who, CallKind::PutKeyed, id, key, value});
    }
    void CoPublisherPutValue(int32_t id, int32_t value) override
    {
        log({m_who, CallKind::Put, id, 0, value});
    }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override
    {
        log({m_who, CallKind::PutPointerKeyed, id, key, cellIndex(pointer)});
    }
    void CoPublisherPutValue(int32_t id, void* pointer) override
    {
        log({m_who, CallKind::PutPointer, id, 0, cellIndex(pointer)});
    }
    int32_t CoPublisherLimitValue(int32_t id, int32_t proposed) override
    {
        log({m_who, CallKind::Limit, id, 0, proposed});
        return limitOf(m_who, proposed);
    }
    void CoReceiveMessage(int32_t id, uint32_t key) override
    {
        log({m_who, CallKind::ReceiveKeyed, id, key});
        fire(m_onReceive);
    }
    void CoReceiveMessage(int32_t id) override
    {
        log({m_who, CallKind::Receive, id});
        fire(m_onReceive);
    }
    bool CoPublisherAnnounced(int32_t id, uint32_t key) override
    {
        log({m_who, CallKind::AnnouncedKeyed, id, key});
        const bool answer = m_announcedAnswer;
        fire(m_onAnnounced);
        return answer;
    }
    bool CoPublisherAnnounced(int32_t id) override
    {
        log({m_who, CallKind::Announced, id});
        const bool answer = m_announcedAnswer;
        fire(m_onAnnounced);
        return answer;
    }

private:
    void log(const Call& call)
    {
        if (m_log != nullptr)
            m_log->push_back(call);
    }
    /// Runs an action once; the action may destroy this probe, so nothing is touched afterwards.
    static void fire(std::function<void()>& action)
    {
        if (!action)
            return;
        std::function<void()> run = std::move(action);
        action = nullptr;
        run();
    }

    int m_who;
    std::vector<Call>* m_log;
};

} // namespace vortal::test
