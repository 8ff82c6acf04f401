/*
 * Splits the running time of a job among sections by reading the clock at each push and pop and
 * adding the interval to the section that was current until then. A section is thus charged its
 * own time only, without that of sections pushed inside it. Control runs from start through
 * registration and balanced pushes and pops to report, which prints the table and switches off.
 * The on flag gates every step after start, so a job that is not profiled pays for little more
 * than a test.
 */
#include "core/base/Profiler.h"

#include "core/base/Log.h"
#include "platform/os/Settings.h"

#include <cstdarg>
#include <cstdio>

namespace vortal {
namespace {

constexpr std::string_view kProfileSetting = "Profile";
constexpr const char* kUnaccountedName = "Unaccounted";
constexpr const char* kUninitializedName = "UnInitialized";
constexpr const char* kEmptyCell = "------- ";
constexpr double kMillisecondsPerSecond = 1000.0;
/// One report line, like a log message, is cut at 511 characters.
constexpr size_t kLineBytes = 512;
/// Room for one "%7.3f " cell of any value.
constexpr size_t kCellBytes = 32;
constexpr int kReportLevel = 0;

/// Formats one line of ours; arguments from outside go in through "%s" only.
__attribute__((format(printf, 1, 2))) std::string formatLine(const char* format, ...)
{
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return written >= 0 ? std::string(line) : std::string();
}

void reportLine(const std::string& line)
{
    LogPlainLine(LogCategory::Profile, kReportLevel, line);
}

// Keeps section numbers inside the arrays: 99 stays 99, while -1 and 100 both become 2. Push and
// pop map alike, so a bad number used in both still matches.
int32_t sectionOrDefault(int32_t section)
{
    return section >= 0 && section < Profiler::kSectionCount ? section : Profiler::kFirstRegistered;
}

/// "%7.3f " of the seconds, or "------- " when no time was charged.
std::string cell(int64_t milliseconds)
{
    // Tests the time and not the calls, so a section called but charged less than a millisecond
    // shows dashes beside its count. 1234 ms prints as 1.234.
    if (milliseconds == 0)
        return kEmptyCell;
    char text[kCellBytes];
    std::snprintf(text, sizeof text, "%7.3f ", static_cast<double>(milliseconds) / kMillisecondsPerSecond);
    return text;
}

} // namespace

Profiler::Profiler(const Clock& clock) : m_clock(clock)
{
    m_names[kUnaccounted] = kUnaccountedName;
    m_names[kUninitialized] = kUninitializedName;
}

void Profiler::start(uint32_t kind, std::string_view title)
{
    m_on = false;
    // One shared bit is enough: a setting of 5 lets kinds 1 and 4 run but not 2. The flag was
    // cleared first, so a job that is not selected does not go on charging to the table of an
    // earlier one.
    if ((kind & GetRegistryDword(kProfileSetting)) == 0)
        return;
    m_on = true;
    m_title = title;
    m_count = kFirstRegistered;
    m_milliseconds = {};
    m_counts = {};
    m_names = {};
    m_names[kUnaccounted] = kUnaccountedName;
    m_names[kUninitialized] = kUninitializedName;
    m_current = kUnaccounted;
    m_phase = kPhaseInit;
    m_stack.clear();
    m_lastMs = m_startMs = m_clock.milliseconds();
    m_accumulatedMs = 0;
}

int32_t Profiler::registerSection(std::string_view name)
{
    if (!m_on)
        return kUnaccounted;
    // Numbers 2 to 99 give room for 98 names. Later stages all get 99, and their time adds up
    // under the name already there.
    if (m_count >= kSectionCount)
        return kLastSection;
    m_names[static_cast<size_t>(m_count)] = name;
    return m_count++;
}

void Profiler::setPhase(int32_t phase)
{
    // Nothing is charged here, so the time since the last push or pop goes to the new phase at the
    // next charge.
    if (m_on)
        m_phase = phase >= kPhaseInit && phase <= kPhaseTerm ? phase : kPhaseInit;
}

// Moving the last reading up to now makes the intervals join without gap or overlap, so the
// accumulated time equals the time from start to the latest charge.
void Profiler::charge()
{
    const int64_t now = m_clock.milliseconds();
    const int64_t elapsed = now - m_lastMs;
    m_milliseconds[static_cast<size_t>(m_phase)][static_cast<size_t>(m_current)] += elapsed;
    m_accumulatedMs += elapsed;
    m_lastMs = now;
}

void Profiler::push(int32_t section)
{
    if (!m_on)
        return;
    // Charged before the switch, because the interval belongs to the section being left. With 2
    // pushed at 10 ms, 3 pushed at 30, 3 popped at 35 and 2 popped at 40, section 2 gets 25 ms and
    // section 3 gets 5.
    charge();
    m_stack.push_back(m_current);
    m_current = sectionOrDefault(section);
}

void Profiler::pop(int32_t section, SourceLocation where)
{
    if (!m_on)
        return;
    section = sectionOrDefault(section);
    if (section != m_current) {
        // Code 0: the line is a diagnostic only; nothing is raised to the caller.
        static_cast<void>(LogError(kErrNone,
                                   formatLine("Out of sequence Stack %d - %s", m_current,
                                              m_names[static_cast<size_t>(m_current)].c_str()),
                                   where));
        static_cast<void>(LogError(kErrNone,
                                   formatLine("Out of sequence Call  %d - %s", section,
                                              m_names[static_cast<size_t>(section)].c_str()),
                                   where));
        m_on = false;
        return;
    }
    // Section 0 is the floor of the stack and cannot be popped, even after an explicit push of it.
    if (m_current == kUnaccounted || m_stack.empty()) {
        static_cast<void>(LogError(kErrNone, "Tried to pop Profile Stack", where));
        m_on = false;
        return;
    }
    charge();
    // The call is counted in the phase current at the pop, whatever the phase was at the push.
    ++m_counts[static_cast<size_t>(m_phase)][static_cast<size_t>(m_current)];
    m_current = m_stack.back();
    m_stack.pop_back();
}

void Profiler::report()
{
    if (!m_on)
        return;
    charge();
    reportLine(" ");
    reportLine(formatLine("Profile for %s", m_title.c_str()));
    reportLine(formatLine("Elapsed Time \t      %f",
                          static_cast<double>(m_lastMs - m_startMs) / kMillisecondsPerSecond));
    reportLine(
        formatLine("Accum   Time \t      %f", static_cast<double>(m_accumulatedMs) / kMillisecondsPerSecond));
    reportLine(formatLine(" %-30s   Init   Counts   Do Work  Counts     Term   Counts", " "));
    // The count never exceeds 100, so the loop stays inside the arrays; the two built-in sections
    // are listed even when unused.
    for (size_t s = 0; s < static_cast<size_t>(m_count); ++s) {
        reportLine(formatLine(" %-30s %s %5u    %s %5u    %s %5u", m_names[s].c_str(),
                              cell(m_milliseconds[kPhaseInit][s]).c_str(), m_counts[kPhaseInit][s],
                              cell(m_milliseconds[kPhaseDoWork][s]).c_str(), m_counts[kPhaseDoWork][s],
                              cell(m_milliseconds[kPhaseTerm][s]).c_str(), m_counts[kPhaseTerm][s]));
    }
    reportLine(" ");
    m_on = false;
}

} // namespace vortal
