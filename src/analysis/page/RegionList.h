#pragma once

// The regions that page analysis found on a scan-bed capture, handed to the model, which makes one image
// of each and then deletes the list.

#include "core/base/TinchRect.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// One region found on the scan bed.
struct RegionListItem
{
    /// The region's own rectangle at 300 dpi: its centre on the bed and its extents along its own axes
    /// (straightened by `skew`, it is the object; its box on the bed is `rect.rotatedBoundingBox(skew)`).
    /// A user's selection is the selection as it stands.
    TinchRect rect;
    /// Degrees, positive for the clockwise turn on screen that straightens it; 0 when not straightening.
    double skew = 0.0;
    /// The image type for the region (as `kIMimageType` takes it).
    int32_t imageType = 0;
    /// Quarter turns clockwise that make the page upright, 0..3 (the same for every region of a page).
    int32_t orientation = 0;
    /// The blank-page status (as `kIMblankPageStatus` takes it; the same for every region).
    int32_t blankPage = 0;
};

/// A count of regions and the regions themselves, owned by the list.
class RegionList
{
public:
    /// A list of `count` default regions (none for a count below 1). Throws std::bad_alloc when the
    /// regions cannot be had.
    explicit RegionList(int32_t count);
    ~RegionList();
    RegionList(const RegionList&) = delete;
    RegionList& operator=(const RegionList&) = delete;

    int32_t count() const { return m_count; }
    /// Region i; null when i is below 0 or not below the count.
    RegionListItem* item(int32_t i);
    const RegionListItem* item(int32_t i) const;

    /// Region i's fields; the skew's address, and 0 for the others, when there is no region i.
    const double* skew(int32_t i) const;
    int32_t imageType(int32_t i) const;
    int32_t orientation(int32_t i) const;
    int32_t blankPage(int32_t i) const;

private:
    int32_t m_count = 0;
    std::unique_ptr<RegionListItem[]> m_items;
};

} // namespace vortal
