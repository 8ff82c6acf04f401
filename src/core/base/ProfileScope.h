#pragma once

#include "core/base/Profiler.h"

namespace vortal {

/// Pushes a profiler section for the lifetime of the scope and pops it at its end, so that every return
/// path of a stage's work is charged and the section stack stays balanced.
class ProfileScope
{
public:
    ProfileScope(Profiler& profiler, int32_t section, SourceLocation where = SourceLocation::current())
        : m_profiler(profiler), m_section(section), m_where(where)
    {
        m_profiler.push(m_section);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
    ~ProfileScope() { m_profiler.pop(m_section, m_where); }

private:
    Profiler& m_profiler;
    int32_t m_section;
    SourceLocation m_where;
};

} // namespace vortal
