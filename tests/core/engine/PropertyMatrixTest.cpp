// Which member serves which tag: every tag (and numbers outside the list) through every get and put of
// every family, against the table of the exported interface written out here on its own.

#include "core/engine/EngineFixture.h"

#include "core/base/MessageIds.h"
#include "core/engine/PropertyTable.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

/// The families by the letters of the interface's table, and each one's get and put.
struct Member
{
    // Compared whole with the letters before the equals sign in kServed, so "D" does not answer
    // for "DD", "DE" or "DT".
    const char* family;
    bool put;
    std::function<void(PropertyInterpreter&, long)> call;
};

// Lists 23 members: ten families with a get and a put, then DT and AV as gets and OP as a put. The
// puts pass zeros, empty strings or one fixed rectangle, so that the tag decides the outcome.
std::vector<Member> members()
{
    // Static because the lambdas use both after this function has returned; the rectangle is
    // captured by value for the same reason. 16384 bytes is the smallest size a histogram get
    // accepts.
    static std::array<uint8_t, 16384> data{};
    static std::wstring text;
    const sRect rect(100, 100, 640, 480, 300);
    return {
        {"L", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropLong(t); }},
        {"L", true, [](PropertyInterpreter& p, long t) { p.PutPropLong(t, 0); }},
        {"DL", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropDefaultLong(t); }},
        {"DL", true, [](PropertyInterpreter& p, long t) { p.PutPropDefaultLong(t, 0); }},
        {"E", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropEnable(t); }},
        {"E", true, [](PropertyInterpreter& p, long t) { p.PutPropEnable(t, 0); }},
        {"DE", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropDefaultEnable(t); }},
        {"DE", true, [](PropertyInterpreter& p, long t) { p.PutPropDefaultEnable(t, 0); }},
        {"D", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropDouble(t); }},
        {"D", true, [](PropertyInterpreter& p, long t) { p.PutPropDouble(t, 0.0); }},
        {"DD", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropDefaultDouble(t); }},
        {"DD", true, [](PropertyInterpreter& p, long t) { p.PutPropDefaultDouble(t, 0.0); }},
        {"R", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropRect(t); }},
        {"R", true, [rect](PropertyInterpreter& p, long t) { p.PutPropRect(t, rect); }},
        {"S", false, [](PropertyInterpreter& p, long t) { p.GetPropStr(t, &text); }},
        {"S", true, [](PropertyInterpreter& p, long t) { p.PutPropStr(t, L""); }},
        {"SX", false, [](PropertyInterpreter& p, long t) { (void)p.GetPropStrEx(t); }},
        {"SX", true, [](PropertyInterpreter& p, long t) { p.PutPropStrEx(t, L""); }},
        {"X", false, [](PropertyInterpreter& p, long t) {
             long size = 0;
             (void)p.GetPropStructEx(t, &size);
         }},
        {"X", true, [](PropertyInterpreter& p, long t) {
             const double pair[2] = {0.0, 0.0};
             // The structure tags take different sizes, 8 bytes for tPixelLocation and 16 for the
             // hue pair; the 16 bytes of the array cover both.
             p.PutPropStructEx(t, t == tPixelLocation ? 8 : 16, pair);
         }},
        {"DT", false, [](PropertyInterpreter& p, long t) { p.GetPropData(t, data.size(), data.data()); }},
        {"AV", false, [](PropertyInterpreter& p, long t) { (void)p.PropertyAvailable(t); }},
        {"OP", true, [](PropertyInterpreter& p, long t) { p.DoOperation(t); }},
    };
}

/// The interface's table, transcribed: per tag the families that serve it, "g" get only, "p" put only,
/// "gp" both. AV and DT are gets, OP a put.
const std::map<long, std::string> kServed = {
    {1, "L=gp DL=gp"}, {2, "L=g"}, {3, "L=gp DL=gp"}, {4, "L=gp DL=gp"}, {5, "L=gp DL=gp"},
    {6, "D=gp DD=gp"}, {7, "L=gp DL=gp"}, {8, "L=gp DL=gp"}, {9, "L=gp DL=gp"}, {10, "L=gp DL=gp"},
    {11, "D=gp DD=gp"}, {12, "D=gp"}, {13, "D=gp"}, {14, "DE=gp"}, {15, "DE=gp"}, {16, "R=gp"},
    {17, "R=g"}, {18, "D=gp DD=gp"}, {19, "L=gp"}, {20, "L=gp"}, {21, "L=p"}, {22, "D=gp"}, {23, "D=p"},
    {24, "D=g"}, {25, "L=gp DL=gp"}, {26, "E=gp DE=gp OP=p"}, {27, "E=gp DE=gp D=gp DD=gp"},
    {28, "E=gp DE=gp"}, {29, "E=gp DE=gp"}, {30, "E=gp DE=gp OP=p"}, {31, "E=gp DE=gp OP=p"},
    {32, "E=gp DE=gp"}, {33, "E=gp DE=gp OP=p"}, {34, "L=gp DL=gp"}, {35, "L=gp DL=gp"},
    {36, "L=gp DL=gp"}, {37, "L=gp DL=gp"}, {38, "L=gp DL=gp"}, {39, "L=gp DL=gp"},
    {40, "L=gp DL=gp E=gp DE=gp"}, {41, "E=gp DE=gp AV=g"}, {42, "L=g"}, {43, "E=gp DE=gp"},
    {44, "E=gp DE=gp"}, {45, "E=gp DE=gp AV=g"}, {46, "E=gp DE=gp AV=g"}, {47, "L=gp"}, {48, "L=gp"},
    {49, "R=gp"}, {50, "R=gp"}, {51, "D=gp"}, {52, "L=gp"}, {53, "L=gp"}, {54, "L=gp"}, {55, "E=gp"},
    {56, "E=gp"}, {57, "E=gp"}, {58, "L=gp"}, {59, "E=gp"}, {60, "L=g"}, {61, "L=g"}, {62, "L=g"},
    {63, "L=gp"}, {64, "E=gp"}, {65, "E=gp"}, {66, "L=gp"}, {67, "L=gp"}, {68, "S=gp SX=gp"},
    {69, "L=gp"}, {70, "S=gp SX=gp"}, {71, "L=g"}, {72, "S=g SX=g"}, {73, "S=g SX=g"}, {74, "L=g"},
    {75, "L=g"}, {76, "L=gp"}, {77, "L=g"}, {78, "L=g"}, {79, "AV=g"}, {80, "L=g"}, {81, "L=g"},
    {82, "L=gp"}, {83, "AV=g"}, {84, "AV=g"}, {85, "L=gp"}, {86, "R=g"}, {87, "L=gp OP=p"}, {88, "R=g"},
    {89, "X=gp"}, {93, "L=g"}, {94, "DT=g"}, {95, "DT=g"}, {96, "DT=g"}, {97, "L=g"}, {98, "DT=g"},
    {99, "DT=g"}, {100, "X=p"}, {101, "L=g"}, {102, "E=gp"}, {103, "E=gp"}, {104, "L=g"}, {105, "R=p"},
    {106, "L=gp"},
};

/// The validity column: every tag of 1 to 107 but these.
bool validTag(long tag)
{
    // 98 and 105 are here although kServed has rows for them: the members that serve them still
    // do, and the others answer 49 instead of 50. 90, 91, 92 and 107 have no row at all.
    static const std::vector<long> invalid = {90, 91, 92, 98, 105, 107};
    return tag >= 1 && tag <= 107 && std::find(invalid.begin(), invalid.end(), tag) == invalid.end();
}

// Splits a row at its blanks into entries such as L=gp and looks for the family, then for the
// letter of the direction. Tag 21 has L=p, so its long put is served and its long get is not. A
// tag without a row is served by no member.
bool servedBy(long tag, const std::string& family, bool put)
{
    const auto row = kServed.find(tag);
    if (row == kServed.end())
        return false;
    std::istringstream entries(row->second);
    std::string entry;
    while (entries >> entry) {
        const auto equals = entry.find('=');
        if (entry.substr(0, equals) == family) {
            const std::string ways = entry.substr(equals + 1);
            return ways.find(put ? 'p' : 'g') != std::string::npos;
        }
    }
    return false;
}

class PropertyMatrix : public EngineFixture
{};

TEST_F(PropertyMatrix, EveryTagThroughEveryMemberIsServedOrThrows50ForAValidTagAnd49Otherwise)
{
    // 0 and 108 lie just outside the list. The three added after the loop are negative or need
    // more than 32 bits, and must give 49 like any other unknown tag.
    std::vector<long> tags;
    for (long tag = 0; tag <= 108; ++tag)
        tags.push_back(tag);
    tags.push_back(-1);
    tags.push_back(1L << 40);
    tags.push_back(LONG_MIN);
    int served = 0;
    // All 23 * 112 = 2576 calls run on one engine, so what an early put changes is still in force
    // for later calls.
    for (const Member& member : members()) {
        for (const long tag : tags) {
            const std::optional<long> code = thrown([&] { member.call(props(), tag); });
            if (servedBy(tag, member.family, member.put)) {
                ++served;
                // A served tag may still fail for a reason of its own, such as 52 for the image
                // rectangle when there is no current image, so only 49 and 50 count as not served.
                // The message can read *code because it is built only on failure, when a code
                // exists.
                EXPECT_TRUE(!code || (*code != 49 && *code != 50))
                    << member.family << (member.put ? " put " : " get ") << tag << " threw " << *code;
            } else {
                // An unserved call has to throw: an empty optional equals neither number, so a
                // call that returns quietly fails the check too.
                EXPECT_EQ(code, validTag(tag) ? 50 : 49)
                    << member.family << (member.put ? " put " : " get ") << tag;
            }
        }
    }
    // Equals the number of g and p letters in kServed: tag 27 adds eight, tag 2 one. It fails if
    // an entry is lost from the table, even when the interpreter loses it too.
    EXPECT_EQ(served, 258);
}

TEST_F(PropertyMatrix, ValidityAnswersTheTableAnd101TagsAreValid)
{
    int valid = 0;
    for (long tag = -2; tag <= 110; ++tag) {
        EXPECT_EQ(props().PropertyValid(tag), validTag(tag) ? 1 : 0) << tag;
        // Works as a count because the answer is exactly 1 or 0; 107 tags less the six invalid
        // ones leave 101.
        valid += props().PropertyValid(tag);
    }
    EXPECT_EQ(valid, 101);
    EXPECT_EQ(props().PropertyValid(1L << 40), 0);
}

TEST_F(PropertyMatrix, NamesArePaddedTo25AndNumbersOutsideTheListAre25Dashes)
{
    EXPECT_EQ(PropertyTable::paddedName(1), "tImageType               ");
    EXPECT_EQ(PropertyTable::paddedName(22), "tSmallAngleRotation      ");
    // 107 has a name although it is not a valid tag, so having a name must not be taken as a test
    // of validity.
    EXPECT_EQ(PropertyTable::paddedName(107), "tLastTag                 ");
    for (const long outside : {0L, 108L, -1L, 1L << 40})
        EXPECT_EQ(PropertyTable::paddedName(outside), std::string(25, '-')) << outside;
    for (long tag = 1; tag <= 107; ++tag)
        EXPECT_EQ(PropertyTable::paddedName(tag).size(), 25u);
}

TEST_F(PropertyMatrix, AnUnservedTagLogsItsErrorAndAPutOfAnUnknownTagLogsTheDashes)
{
    writeSettings("LogEnable=1\nInterface=1\n");
    LogInit();
    EXPECT_EQ(thrown([&] { props().PutPropLong(108, 3); }), 49);
    EXPECT_EQ(thrown([&] { props().GetPropLong(tGamma); }), 50);
    const std::string log = logFile("Interface").value_or("");
    // The line is written even though the put is refused, with the dashes in the name's place so
    // that the value stays in its column.
    EXPECT_NE(log.find("PutProp  Long    108 -------------------------      3"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR  49"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR  50"), std::string::npos) << log;
}

} // namespace
} // namespace vortal::test
