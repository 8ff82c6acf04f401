#pragma once

#include "platform/os/SleepInhibitor.h"

#include <memory>
#include <string>

namespace vortal::test {

/// What a fake inhibitor saw: acquires, releases and whether one is held now.
struct SleepLedger
{
    int acquires = 0;
    int releases = 0;
    bool held = false;
    bool refuse = false; ///< acquire fails, as without a system bus
};

/// Stands for logind: holds a lock when asked unless told to refuse; the ledger outlives it.
class FakeSleepInhibitor : public SleepInhibitor
{
public:
    explicit FakeSleepInhibitor(std::shared_ptr<SleepLedger> ledger) : m_ledger(std::move(ledger)) {}

    bool acquire(const std::string&, const std::string&, std::string& whyNot) override
    {
        ++m_ledger->acquires;
        if (m_ledger->refuse) {
            whyNot = "no system bus";
            return false;
        }
        m_ledger->held = true;
        return true;
    }
    void release() override
    {
        if (m_ledger->held)
            ++m_ledger->releases;
        m_ledger->held = false;
    }

private:
    std::shared_ptr<SleepLedger> m_ledger;
};

} // namespace vortal::test
