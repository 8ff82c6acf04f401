/*
 * Copies the device geometry field by field between the driver's record and the engine's block.
 * Both directions cover the same fields, so a block built from a record writes the same values
 * back. A field added to just one direction would be lost or left stale in the record.
 */
#include "device/control/TgeomControl.h"

namespace vortal {

TgeomControl::TgeomControl(const GeometryRecord& record)
    : left(record.left), top(record.top), width(record.width), height(record.height),
      secondWidth(record.secondWidth), secondHeight(record.secondHeight), pixelWidth(record.pixelWidth),
      pixelHeight(record.pixelHeight), xResolution(record.xResolution), yResolution(record.yResolution),
      furtherResolutions(record.furtherResolutions), flag(record.flag), firstValue(record.firstValue),
      firstTable(record.firstTable), secondValue(record.secondValue), secondTable(record.secondTable),
      finalFlag(record.finalFlag)
{}

void TgeomControl::toRecord(GeometryRecord& record) const
{
    record.left = left;
    record.top = top;
    record.width = width;
    record.height = height;
    record.secondWidth = secondWidth;
    record.secondHeight = secondHeight;
    record.pixelWidth = pixelWidth;
    record.pixelHeight = pixelHeight;
    record.xResolution = xResolution;
    record.yResolution = yResolution;
    // Assigned as a whole array, which compiles only while the record's array matches in element
    // type and length.
    record.furtherResolutions = furtherResolutions;
    record.flag = flag;
    record.firstValue = firstValue;
    record.firstTable = firstTable;
    record.secondValue = secondValue;
    record.secondTable = secondTable;
    record.finalFlag = finalFlag;
}

} // namespace vortal
