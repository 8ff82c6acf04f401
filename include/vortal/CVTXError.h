#pragma once

#include <vortal/ErrorEntry.h>

#include <vector>

namespace vortal {

/// The engine's error object as CIVortalExpress::LastError hands it out: a copy of the last engine error
/// code and of every error recorded since the error state was last cleared, oldest first.
struct CVTXError
{
    long code = 0;
    std::vector<ErrorEntry> entries;
};

} // namespace vortal
