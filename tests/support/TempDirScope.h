#pragma once

#include "support/ScratchFolder.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vortal::test {

/// Points $TMPDIR at a fresh scratch folder for one test (the engine's private temporary folders, and the
/// debug files in them, then lie inside it), and back afterwards.
class TempDirScope
{
public:
    TempDirScope()
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", m_folder.path().c_str(), 1);
    }
    ~TempDirScope()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TempDirScope(const TempDirScope&) = delete;
    TempDirScope& operator=(const TempDirScope&) = delete;

    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    ScratchFolder m_folder;
    std::optional<std::string> m_old;
};

} // namespace vortal::test
