#pragma once

#include "core/base/ChannelQuad16.h"

#include <cstdint>
#include <vector>

namespace vortal {

/// A fixed-capacity list of 16-bit (r, g, b) triples kept sorted by a key, best first, with the means of
/// the kept triples. Entries hold r, g, b in channels 1 to 3 (channel 0 stays 0); the places behind the
/// kept triples hold (0, 0, 0). A capacity below 1 keeps nothing.
class TrgbList
{
public:
    /// Room for `capacity` triples (a failed allocation throws).
    explicit TrgbList(int32_t capacity);
    virtual ~TrgbList();

    TrgbList(const TrgbList&) = delete;
    TrgbList& operator=(const TrgbList&) = delete;

    /// The means of the kept triples (sums in 64 bits). False, and (0, 0, 0), for an empty list.
    virtual bool mean(double& outR, double& outG, double& outB) const;
    /// Empty: no triple kept, admission limit 0, every place (0, 0, 0).
    virtual void clear();
    /// Triples kept, 0..capacity.
    virtual int32_t count() const { return m_count; }
    /// Puts the triple in its place by key.
    virtual void insert(uint16_t r, uint16_t g, uint16_t b) = 0;
    /// The sort key of a triple: its smallest channel.
    virtual int32_t key(uint16_t r, uint16_t g, uint16_t b) const;

    int32_t capacity() const { return m_capacity; }
    /// The key a triple must exceed to be admitted: 0 until the list is full, then the smallest kept key.
    int32_t limit() const { return m_limit; }
    /// The kept triple at `index` (0 best); (0, 0, 0) outside the kept ones.
    ChannelQuad16 entry(int32_t index) const;

protected:
    std::vector<ChannelQuad16> m_entries;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_limit = 0;
};

/// The kind that keeps the brightest triples, ranked by their darkest channel (the negative analysers'
/// film-base samples). A triple with a channel at 0 has key 0 and never enters.
class TrgbMaxList : public TrgbList
{
public:
    explicit TrgbMaxList(int32_t capacity) : TrgbList(capacity) {}

    /// Inserts the triple when its key is above the admission limit; otherwise nothing. One comparison
    /// rejects almost every sample.
    void offer(uint16_t r, uint16_t g, uint16_t b)
    {
        if (m_capacity > 0 && key(r, g, b) > m_limit)
            insert(r, g, b);
    }
    /// Descending by key; a triple goes behind the kept ones of an equal key; the last place drops out.
    void insert(uint16_t r, uint16_t g, uint16_t b) override;
};

} // namespace vortal
