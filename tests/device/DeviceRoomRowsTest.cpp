// The device rooms keep the layering of docs/architecture.md: a file includes only from its own row and
// the rows above it. The rows are read from the page's table itself, so the page and the code are checked
// against each other.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vortal {
namespace {

const std::filesystem::path kRoot = std::filesystem::path(VORTAL_TEST_DATA_DIR).parent_path().parent_path();

/// Room prefix (as the page writes it, "…" dropped) to its row.
std::map<std::string, int> roomRows()
{
    std::map<std::string, int> rows;
    std::ifstream page(kRoot / "docs" / "architecture.md");
    const std::regex line(R"(^\| *([0-9]+) *\| *(.*?) *\|)");
    const std::regex room("`([^`]+)`");
    for (std::string text; std::getline(page, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        const int row = std::stoi(m[1]);
        const std::string rooms = m[2];
        for (auto it = std::sregex_iterator(rooms.begin(), rooms.end(), room); it != std::sregex_iterator();
             ++it) {
            std::string prefix = (*it)[1];
            if (const size_t ellipsis = prefix.find("…"); ellipsis != std::string::npos)
                prefix.erase(ellipsis);
            rows[prefix] = row;
        }
    }
    return rows;
}

/// The row of the longest room that holds the path; 0 when none does.
int rowOf(const std::map<std::string, int>& rows, const std::string& path)
{
    size_t best = 0;
    int row = 0;
    for (const auto& [prefix, r] : rows)
        if (path.starts_with(prefix) && prefix.size() > best) {
            best = prefix.size();
            row = r;
        }
    return row;
}

TEST(DeviceRooms, IncludeOnlyFromTheirRowAndTheRowsAbove)
{
    const std::map<std::string, int> rows = roomRows();
    ASSERT_EQ(rowOf(rows, "src/device/hardware/TlutOskaHW.cpp"), 6);
    ASSERT_EQ(rowOf(rows, "src/device/scanner/CFenwynClassFactory.cpp"), 7);
    const std::regex include(R"re(^#include "([^"]+)")re");
    int checked = 0;
    for (const char* room : {"src/device/hardware", "src/device/scanner", "src/device/control"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kRoot / room)) {
            const std::string file = std::string(room) + "/" + entry.path().filename().string();
            const int own = rowOf(rows, file);
            std::ifstream in(entry.path());
            for (std::string text; std::getline(in, text);) {
                std::smatch m;
                if (!std::regex_search(text, m, include))
                    continue;
                const std::string target = "src/" + std::string(m[1]);
                const int row = rowOf(rows, target);
                EXPECT_NE(row, 0) << file << " includes " << target << ", which no room holds";
                EXPECT_LE(row, own) << file << " (row " << own << ") includes " << target << " (row " << row
                                    << ")";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);
}

} // namespace
} // namespace vortal
