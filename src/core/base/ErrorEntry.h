#pragma once

// The error record is the one the client's error object keeps.
#include <vortal/ErrorEntry.h>
