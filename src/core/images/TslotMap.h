#pragma once

#include <array>
#include <cstdint>

namespace vortal {

/// A fixed table of key/value slots, searched linearly: the image store keeps its records and pipes in
/// two of them, the pipe base its stages. Entries live in slots 0..4095; slot 4096 never holds one and is
/// the end position of iteration. The engine holds a handful of entries, so a search is cheap and no
/// entry allocates.
///
/// Values are whatever the owner stores per key (the image store keeps an index or owns the object
/// elsewhere); the table itself owns nothing. A key is entered at most once: `set` replaces the value of
/// a key already present. A full table refuses a new key instead of losing it.
class TslotMap
{
public:
    /// Slots that can hold an entry.
    static constexpr int16_t kCapacity = 4096;
    /// Slot index past the last entry slot: where iteration ends.
    static constexpr int16_t kEnd = kCapacity;

    /// Every slot cleared: key 0, value 0, unused.
    TslotMap();

    /// Replaces the value of the lowest used slot holding key, else puts key and value in the lowest
    /// unused slot. False, and nothing stored, when the key is new and all slots are used.
    [[nodiscard]] bool set(uint32_t key, uint32_t value);
    /// The value of the lowest used slot holding key; false and 0 when none.
    bool find(uint32_t key, uint32_t* value) const;
    /// Clears every used slot holding key.
    void removeKey(uint32_t key);
    /// Used slots.
    int16_t count() const;
    /// The lowest used slot, or kCapacity - 1 when none of 0..kCapacity - 2 is used (that slot is then
    /// read as it is: unused, so iteration from it yields nothing).
    int16_t firstUsed() const;
    /// Returns the key, value and used flag of slot *index and moves *index to the next used slot after
    /// it (kEnd when none). At kEnd, or past it, returns false and changes nothing.
    bool nextFrom(int16_t* index, uint32_t* key, uint32_t* value) const;

private:
    /// Slots including the end position.
    static constexpr int kSlots = kCapacity + 1;

    int16_t nextUsedAfter(int16_t index) const;

    std::array<uint32_t, kSlots> m_keys{};
    std::array<uint32_t, kSlots> m_values{};
    std::array<uint8_t, kSlots> m_used{};
};

/// Walks the used slots of a map in slot order. Removing the slot just returned is safe.
class TslotMapIterator
{
public:
    explicit TslotMapIterator(const TslotMap& map) : m_map(map), m_index(map.firstUsed()) {}

    /// The next used slot's key and value; false at the end.
    bool next(uint32_t* key, uint32_t* value);
    /// Back to the first used slot.
    void reset() { m_index = m_map.firstUsed(); }

private:
    const TslotMap& m_map;
    int16_t m_index;
};

} // namespace vortal
