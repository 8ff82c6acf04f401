/*
 * Keeps the best triples seen so far in a vector whose size never changes, sorted by key.
 * Inserting shifts the lower-ranked entries back and refreshes the admission limit from the last
 * place, so the zeroed places behind the kept triples matter: they hold the limit at 0 until the
 * list is full.
 */
#include "analysis/exposure/TrgbList.h"

#include <algorithm>

namespace vortal {

namespace {

/// Channels of an entry that hold red, green and blue.
constexpr size_t kRed = 1;
constexpr size_t kGreen = 2;
constexpr size_t kBlue = 3;

} // namespace

TrgbList::TrgbList(int32_t capacity)
    : m_entries(static_cast<size_t>(std::max(capacity, 0))), m_capacity(std::max(capacity, 0))
{
    // Named with its class because virtual dispatch does not reach a derived override during
    // construction.
    TrgbList::clear();
}

TrgbList::~TrgbList() = default;

bool TrgbList::mean(double& outR, double& outG, double& outB) const
{
    outR = outG = outB = 0.0;
    if (m_count <= 0)
        return false;
    int64_t sums[3] = {};
    for (int32_t i = 0; i < m_count; ++i) {
        const ChannelQuad16& e = m_entries[static_cast<size_t>(i)];
        sums[0] += e.channel[kRed];
        sums[1] += e.channel[kGreen];
        sums[2] += e.channel[kBlue];
    }
    outR = static_cast<double>(sums[0]) / m_count;
    outG = static_cast<double>(sums[1]) / m_count;
    outB = static_cast<double>(sums[2]) / m_count;
    return true;
}

void TrgbList::clear()
{
    // The zeros are needed, not just the count: `insert` reads the last place even while it is
    // unfilled.
    std::fill(m_entries.begin(), m_entries.end(), ChannelQuad16{});
    m_count = 0;
    m_limit = 0;
}

int32_t TrgbList::key(uint16_t r, uint16_t g, uint16_t b) const
{
    return std::min({r, g, b});
}

ChannelQuad16 TrgbList::entry(int32_t index) const
{
    if (index < 0 || index >= m_count)
        return {};
    return m_entries[static_cast<size_t>(index)];
}

void TrgbMaxList::insert(uint16_t r, uint16_t g, uint16_t b)
{
    // With capacity 3 and keys 9, 5, 5, a key of 7 stops at p = 1 and leaves 9, 7, 5; another 5
    // passes all three and is dropped.
    const int32_t k = key(r, g, b);
    int32_t p = 0;
    while (p < m_count) {
        const ChannelQuad16& e = m_entries[static_cast<size_t>(p)];
        if (key(e.channel[kRed], e.channel[kGreen], e.channel[kBlue]) < k)
            break;
        ++p;
    }
    // Also catches capacity 0, before `end() - 1` is formed on an empty vector.
    if (p >= m_capacity)
        return; // ranks behind a full list
    // Entries p..capacity-2 move one place back; the last place drops out.
    std::move_backward(m_entries.begin() + p, m_entries.end() - 1, m_entries.end());
    m_entries[static_cast<size_t>(p)].set(0, r, g, b);
    if (m_count < m_capacity)
        ++m_count;
    const ChannelQuad16& last = m_entries.back();
    m_limit = key(last.channel[kRed], last.channel[kGreen], last.channel[kBlue]);
}

} // namespace vortal
