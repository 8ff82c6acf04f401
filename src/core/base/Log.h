#pragma once

#include "core/base/Status.h"

#include <cstdint>
#include <source_location>
#include <string_view>

namespace vortal {

/// The log files, one per category, each named after its category with ".txt".
enum class LogCategory : uint8_t { Interface, Pipelines, Sequence, Attributes, FileAccess, Flip, Profile };

/// Reads the log switches and, when logging is on, creates the log folder and caches the level.
void LogInit();

/// Deletes the old "*.txt" files of the log folder unless the settings keep them.
void LogClearOld();

/// The level cached by the last LogInit (0 most important to 3 least).
int32_t LogGetLevel();

/// Writes one line to the category's file when logging, the category and the level allow it.
void LogLine(LogCategory category, int level, std::string_view text);

/// printf-style line of at most 511 characters. The format is always a literal of ours: outside text
/// goes in through "%s", never as the format.
void LogMessage(LogCategory category, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

/// Logs "ERROR  %d  %s    %s  Line#%d" at level 0 in the Pipelines, Flip, Sequence and Interface logs with
/// the caller's file name (without its folder) and line, and returns the code unchanged, so that raising
/// an error is one expression: `return LogError(kErrInvalid, "Invalid ImageID");`
Status LogError(Status code, std::string_view text = {},
                std::source_location where = std::source_location::current());

} // namespace vortal
