/*
 * Implements a fixed-size map by scanning parallel key, value and used arrays. The used flag alone
 * decides whether a slot counts, so key 0 is an ordinary key although cleared slots hold 0 as
 * well. Iteration keeps just a slot index, which nextFrom() moves on.
 */
#include "core/images/TslotMap.h"

namespace vortal {

TslotMap::TslotMap() = default;

bool TslotMap::set(uint32_t key, uint32_t value)
{
    int free = -1;
    // The scan runs on past a free slot because the key may sit higher: with key 7 in slot 1 and
    // slot 0 freed, stopping early would enter 7 twice.
    for (int slot = 0; slot < kCapacity; ++slot) {
        if (m_used[slot] == 0) {
            if (free < 0)
                free = slot;
        } else if (m_keys[slot] == key) {
            m_values[slot] = value;
            return true;
        }
    }
    if (free < 0)
        return false;
    m_keys[free] = key;
    m_values[free] = value;
    m_used[free] = 1;
    return true;
}

bool TslotMap::find(uint32_t key, uint32_t* value) const
{
    for (int slot = 0; slot < kCapacity; ++slot) {
        if (m_used[slot] != 0 && m_keys[slot] == key) {
            *value = m_values[slot];
            return true;
        }
    }
    *value = 0;
    return false;
}

void TslotMap::removeKey(uint32_t key)
{
    for (int slot = 0; slot < kCapacity; ++slot) {
        if (m_used[slot] != 0 && m_keys[slot] == key) {
            m_keys[slot] = 0;
            m_values[slot] = 0;
            m_used[slot] = 0;
        }
    }
}

int16_t TslotMap::count() const
{
    int16_t used = 0;
    for (int slot = 0; slot < kCapacity; ++slot)
        used = static_cast<int16_t>(used + (m_used[slot] != 0 ? 1 : 0));
    return used;
}

int16_t TslotMap::firstUsed() const
{
    for (int slot = 0; slot < kCapacity - 1; ++slot) {
        if (m_used[slot] != 0)
            return static_cast<int16_t>(slot);
    }
    return kCapacity - 1;
}

int16_t TslotMap::nextUsedAfter(int16_t index) const
{
    for (int slot = index + 1; slot < kCapacity; ++slot) {
        if (m_used[slot] != 0)
            return static_cast<int16_t>(slot);
    }
    return kEnd;
}

bool TslotMap::nextFrom(int16_t* index, uint32_t* key, uint32_t* value) const
{
    if (*index < 0 || *index >= kEnd)
        return false;
    const int16_t slot = *index;
    *key = m_keys[slot];
    *value = m_values[slot];
    // On an empty map firstUsed() gives 4095; the flag is 0 there, so the call returns false after
    // writing 0 to both outputs and moving the index to 4096.
    const bool used = m_used[slot] != 0;
    *index = nextUsedAfter(slot);
    return used;
}

bool TslotMapIterator::next(uint32_t* key, uint32_t* value)
{
    return m_map.nextFrom(&m_index, key, value);
}

} // namespace vortal
