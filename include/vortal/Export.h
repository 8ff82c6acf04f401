#pragma once

/// Marks a symbol of the public interface. The library is built with hidden visibility, so only what
/// carries this mark is exported from libvortalexpress.so.
#if defined(VORTAL_BUILDING_LIBRARY)
#define VORTAL_API __attribute__((visibility("default")))
#else
#define VORTAL_API
#endif
