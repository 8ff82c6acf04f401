/*
 * Checks that TgeomControl carries a GeometryRecord in and out without losing, swapping or
 * altering a field. The tests share a record of distinct values and a table pairing each scalar
 * member of the block with its counterpart in the record. Construction, the round trip through
 * toRecord and a change to a single field are each compared against that record.
 */
#include "device/control/TgeomControl.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vortal {
namespace {

/// A record whose every field holds a value of its own, so that a field copied into the wrong place or
/// left out shows.
GeometryRecord distinctRecord()
{
    GeometryRecord r;
    // take() adds 7 before it returns, so left gets 1007, top 1014 and width 1021. No two calls
    // give the same number, and none gives a default such as 612 or 72.
    int32_t next = 1000;
    auto take = [&next] { return next += 7; };
    r.left = take();
    r.top = take();
    r.width = take();
    r.height = take();
    r.secondWidth = take();
    r.secondHeight = take();
    r.pixelWidth = take();
    r.pixelHeight = take();
    r.xResolution = take();
    r.yResolution = take();
    for (int32_t& v : r.furtherResolutions)
        v = take();
    r.flag = 0xA5;
    r.firstValue = take();
    for (int32_t& v : r.firstTable)
        v = take();
    // The second value and table are negated, so a mix-up with the first pair changes the sign as
    // well, and a lost sign shows too.
    r.secondValue = -take();
    for (int32_t& v : r.secondTable)
        v = -take();
    r.finalFlag = 0x5A;
    return r;
}

/// Each scalar field of the block next to the same field of the record.
struct ScalarField
{
    // The name only labels a failure. The two member pointers let one loop read or write the same
    // field on both sides, and defaultValue is what a block built without a record must hold.
    const char* name;
    int32_t TgeomControl::*block;
    int32_t GeometryRecord::*record;
    int32_t defaultValue;
};

// A new int32_t field needs a row here to be covered by the loops below. The arrays and the two
// flags have no row, so the tests name them one by one.
constexpr ScalarField kScalarFields[] = {
    {"left", &TgeomControl::left, &GeometryRecord::left, 0},
    {"top", &TgeomControl::top, &GeometryRecord::top, 0},
    {"width", &TgeomControl::width, &GeometryRecord::width, 612},
    {"height", &TgeomControl::height, &GeometryRecord::height, 792},
    {"secondWidth", &TgeomControl::secondWidth, &GeometryRecord::secondWidth, 612},
    {"secondHeight", &TgeomControl::secondHeight, &GeometryRecord::secondHeight, 792},
    {"pixelWidth", &TgeomControl::pixelWidth, &GeometryRecord::pixelWidth, 147},
    {"pixelHeight", &TgeomControl::pixelHeight, &GeometryRecord::pixelHeight, 191},
    {"xResolution", &TgeomControl::xResolution, &GeometryRecord::xResolution, 72},
    {"yResolution", &TgeomControl::yResolution, &GeometryRecord::yResolution, 72},
    {"firstValue", &TgeomControl::firstValue, &GeometryRecord::firstValue, 0},
    {"secondValue", &TgeomControl::secondValue, &GeometryRecord::secondValue, 0},
};

TEST(TgeomControl, DefaultsAreTheDeviceStartingGeometry)
{
    const TgeomControl block;
    for (const ScalarField& f : kScalarFields)
        EXPECT_EQ(block.*f.block, f.defaultValue) << f.name;
    for (int32_t v : block.furtherResolutions)
        EXPECT_EQ(v, 72);
    EXPECT_EQ(block.flag, 0);
    EXPECT_EQ(block.finalFlag, 0);
    EXPECT_EQ(std::accumulate(block.firstTable.begin(), block.firstTable.end(), 0), 0);
    EXPECT_EQ(std::accumulate(block.secondTable.begin(), block.secondTable.end(), 0), 0);
}

TEST(TgeomControl, EveryFieldComesFromTheSameFieldOfTheRecord)
{
    const GeometryRecord record = distinctRecord();
    const TgeomControl block(record);
    for (const ScalarField& f : kScalarFields)
        EXPECT_EQ(block.*f.block, record.*f.record) << f.name;
    EXPECT_EQ(block.furtherResolutions, record.furtherResolutions);
    EXPECT_EQ(block.flag, record.flag);
    EXPECT_EQ(block.firstTable, record.firstTable);
    EXPECT_EQ(block.secondTable, record.secondTable);
    EXPECT_EQ(block.finalFlag, record.finalFlag);
}

TEST(TgeomControl, RecordToBlockToRecordReproducesTheRecord)
{
    const GeometryRecord record = distinctRecord();
    GeometryRecord back; // all zero: nothing of it may survive
    TgeomControl(record).toRecord(back);
    // Whole records are compared, so the arrays and flags count here too.
    EXPECT_EQ(back, record);

    // A copied block carries every field as well.
    TgeomControl copy;
    // The target already holds the defaults, so a field the assignment missed would show: width
    // would stay 612 instead of becoming 1021.
    copy = TgeomControl(record);
    GeometryRecord fromCopy;
    copy.toRecord(fromCopy);
    EXPECT_EQ(fromCopy, record);
}

TEST(TgeomControl, ChangedFieldReachesTheRecordAndNothingElseMoves)
{
    const GeometryRecord record = distinctRecord();
    for (const ScalarField& f : kScalarFields) {
        // A fresh block each time keeps the previous field's change out of this comparison.
        TgeomControl block(record);
        // The value -1 occurs nowhere in the distinct record, so the change is always visible. For
        // left, the output must hold -1 in place of 1007 while top stays 1014.
        block.*f.block = -1;
        GeometryRecord out;
        block.toRecord(out);
        GeometryRecord expected = record;
        expected.*f.record = -1;
        EXPECT_EQ(out, expected) << f.name;
    }
}

} // namespace
} // namespace vortal
