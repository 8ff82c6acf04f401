/*
 * Owns a fixed array of regions and answers lookups by index, with null or 0 for an index outside
 * it.
 */
#include "analysis/page/RegionList.h"

#include <algorithm>

namespace vortal {

// `m_count` is declared before `m_items`, so the clamped count is already set when the array is
// sized.
RegionList::RegionList(int32_t count)
    : m_count(std::max(count, 0)), m_items(std::make_unique<RegionListItem[]>(static_cast<size_t>(m_count)))
{}

RegionList::~RegionList() = default;

RegionListItem* RegionList::item(int32_t i)
{
    return i >= 0 && i < m_count ? &m_items[static_cast<size_t>(i)] : nullptr;
}

const RegionListItem* RegionList::item(int32_t i) const
{
    return i >= 0 && i < m_count ? &m_items[static_cast<size_t>(i)] : nullptr;
}

// Points into the list, so it is valid only while the list lives; null tells a missing region from
// a skew of 0.
const double* RegionList::skew(int32_t i) const
{
    const RegionListItem* region = item(i);
    return region != nullptr ? &region->skew : nullptr;
}

int32_t RegionList::imageType(int32_t i) const
{
    const RegionListItem* region = item(i);
    return region != nullptr ? region->imageType : 0;
}

int32_t RegionList::orientation(int32_t i) const
{
    const RegionListItem* region = item(i);
    return region != nullptr ? region->orientation : 0;
}

int32_t RegionList::blankPage(int32_t i) const
{
    const RegionListItem* region = item(i);
    return region != nullptr ? region->blankPage : 0;
}

} // namespace vortal
