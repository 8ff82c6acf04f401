#pragma once

#include "core/images/TslotMap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

/// Objects owned by key, found through a TslotMap: the map's value is the object's position in an owned
/// list (a pointer never travels as an integer). Positions of removed objects are reused, so the list
/// holds at most as many places as the map has slots. Iteration follows the map's slot order.
template <typename T>
class TslotOwner
{
public:
    /// Takes ownership of object under key, replacing (and deleting) an object already kept under it.
    /// False when the map is full (the object is then deleted, and the caller learns it) or the object
    /// is null.
    [[nodiscard]] bool put(uint32_t key, std::unique_ptr<T> object)
    {
        if (!object)
            return false;
        uint32_t position = 0;
        if (m_keys.find(key, &position)) {
            m_objects[position] = std::move(object);
            return true;
        }
        position = freePosition();
        if (!m_keys.set(key, position))
            return false;
        if (position == m_objects.size())
            m_objects.push_back(std::move(object));
        else
            m_objects[position] = std::move(object);
        return true;
    }

    /// The object kept under key, null when none.
    T* find(uint32_t key) const
    {
        uint32_t position = 0;
        return m_keys.find(key, &position) ? m_objects[position].get() : nullptr;
    }

    /// Hands the object kept under key to the caller and forgets the key; null when none.
    std::unique_ptr<T> take(uint32_t key)
    {
        uint32_t position = 0;
        if (!m_keys.find(key, &position))
            return nullptr;
        m_keys.removeKey(key);
        return std::move(m_objects[position]);
    }

    int16_t count() const { return m_keys.count(); }
    const TslotMap& keys() const { return m_keys; }

    /// Calls visit(key, object) for every entry in slot order.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        TslotMapIterator it(m_keys);
        uint32_t key = 0;
        uint32_t position = 0;
        while (it.next(&key, &position))
            visit(key, m_objects[position].get());
    }

    /// Deletes every object in slot order, then forgets all keys.
    void clear()
    {
        TslotMapIterator it(m_keys);
        uint32_t key = 0;
        uint32_t position = 0;
        while (it.next(&key, &position)) {
            m_objects[position].reset();
            m_keys.removeKey(key);
        }
        m_objects.clear();
    }

private:
    uint32_t freePosition() const
    {
        for (size_t i = 0; i < m_objects.size(); ++i) {
            if (!m_objects[i])
                return static_cast<uint32_t>(i);
        }
        return static_cast<uint32_t>(m_objects.size());
    }

    TslotMap m_keys;
    std::vector<std::unique_ptr<T>> m_objects;
};

} // namespace vortal
