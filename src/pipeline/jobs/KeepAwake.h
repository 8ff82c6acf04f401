#pragma once

#include "core/base/EngineServices.h"

#include <string>

namespace vortal {

/// Holds the machine awake (no idle sleep) for its scope: a scan job keeps one from its build step to its
/// end. The call to the system is made with the engine lock let go. When the system cannot keep the machine
/// awake, the engine logs that once and the scan runs as before.
class KeepAwake
{
public:
    KeepAwake(EngineServices& services, const std::string& who);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    bool held() const { return m_held; }

private:
    EngineServices& m_services;
    bool m_held = false;
};

} // namespace vortal
