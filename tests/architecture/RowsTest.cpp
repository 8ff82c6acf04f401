// The rows of the source tree, kept by a test: every file of src/, include/ and apps/ lies in a room of
// docs/rows.txt and includes only from the rows that room may use; operating-system and third-party headers
// appear under src/platform/ only; docs/architecture.md quotes the rows file whole.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vortal {
namespace {

namespace fs = std::filesystem;

// The build must define this macro as a string. The tests read the source tree from there at run
// time, so they judge the files on disk and not what was compiled.
const fs::path kSourceRoot = VORTAL_SOURCE_DIR;

// One line of the rows file. A list in uses replaces the default rule and does not add to it, so a
// room with a list may reach only its own files and the rows listed.
struct Room
{
    int row = 0;
    std::string path;      ///< relative to the source root, ending in '/'
    std::vector<int> uses; ///< empty: the rows up to its own
};

using Rows = std::vector<Room>;

std::string readText(const fs::path& file)
{
    // Binary mode keeps line endings as they are, which the byte-for-byte comparison with the
    // architecture page relies on. A file that cannot be opened reads as an empty string, so
    // callers notice it through their own checks.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Parses the rows file: "row room uses what", comments after '#'. Faults go to `faults`.
Rows parseRows(const std::string& text, std::vector<std::string>& faults)
{
    Rows rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only a '#' in the first column makes a comment line. A line of nothing but spaces is not
        // empty here and ends up as an unreadable row.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Room room;
        std::string uses;
        // The extraction is tested first, so back() is reached only with a path that has been read
        // and is not empty. Whatever follows the third field is ignored, which leaves room for the
        // description. A bad line is reported and skipped, and the rest are still parsed.
        if (!(fields >> room.row >> room.path >> uses) || room.path.back() != '/') {
            faults.push_back("unreadable row: " + line);
            continue;
        }
        // A "-" leaves the list empty, which selects the default rule in mayInclude, while "1,2"
        // gives the rows 1 and 2. An item that does not start with a number makes std::stoi throw,
        // which fails the calling test and adds nothing to the faults.
        if (uses != "-") {
            std::istringstream list(uses);
            for (std::string item; std::getline(list, item, ',');)
                room.uses.push_back(std::stoi(item));
        }
        rows.push_back(room);
    }
    return rows;
}

/// The room of a path: the longest room path it starts with.
const Room* roomOf(const Rows& rows, const std::string& path)
{
    // With rooms src/a/ and src/a/b/, the path src/a/b/x.h goes to the second. The closing '/'
    // that parseRows insists on keeps src/a/ from claiming src/ab/x.h. The result points into
    // rows, so it is valid only while that vector lives unchanged, and it is null when no room
    // fits.
    const Room* best = nullptr;
    for (const Room& room : rows)
        if (path.starts_with(room.path) && (best == nullptr || room.path.size() > best->path.size()))
            best = &room;
    return best;
}

bool mayInclude(const Room& from, const Room& to)
{
    // Compares addresses, so both rooms must come from the same Rows vector, as they do when
    // roomOf finds them. A room may include its own files even when its list does not name its
    // row.
    if (&from == &to)
        return true;
    // With a list, the row number of the room no longer counts: a lower row that is not listed is
    // refused, and so is another room of the same row.
    if (!from.uses.empty())
        return std::find(from.uses.begin(), from.uses.end(), to.row) != from.uses.end();
    return to.row <= from.row;
}

/// The headers of the C++20 standard library (with the C library's c-prefixed forms).
const std::set<std::string>& standardHeaders()
{
    // Built once, on the first call, and matched by exact name. Forms such as stdint.h are not in
    // the set, so outside src/platform/ and apps/ they are reported like a foreign header. A
    // header from a later standard has to be added here before other rooms can use it.
    static const std::set<std::string> headers = {"algorithm",
                                                  "any",
                                                  "array",
                                                  "atomic",
                                                  "barrier",
                                                  "bit",
                                                  "bitset",
                                                  "cassert",
                                                  "cctype",
                                                  "cerrno",
                                                  "cfenv",
                                                  "cfloat",
                                                  "charconv",
                                                  "chrono",
                                                  "cinttypes",
                                                  "climits",
                                                  "clocale",
                                                  "cmath",
                                                  "codecvt",
                                                  "compare",
                                                  "complex",
                                                  "concepts",
                                                  "condition_variable",
                                                  "coroutine",
                                                  "csetjmp",
                                                  "csignal",
                                                  "cstdarg",
                                                  "cstddef",
                                                  "cstdint",
                                                  "cstdio",
                                                  "cstdlib",
                                                  "cstring",
                                                  "ctime",
                                                  "cuchar",
                                                  "cwchar",
                                                  "cwctype",
                                                  "deque",
                                                  "exception",
                                                  "execution",
                                                  "filesystem",
                                                  "format",
                                                  "forward_list",
                                                  "fstream",
                                                  "functional",
                                                  "future",
                                                  "initializer_list",
                                                  "iomanip",
                                                  "ios",
                                                  "iosfwd",
                                                  "iostream",
                                                  "istream",
                                                  "iterator",
                                                  "latch",
                                                  "limits",
                                                  "list",
                                                  "locale",
                                                  "map",
                                                  "memory",
                                                  "memory_resource",
                                                  "mutex",
                                                  "new",
                                                  "numbers",
                                                  "numeric",
                                                  "optional",
                                                  "ostream",
                                                  "queue",
                                                  "random",
                                                  "ranges",
                                                  "ratio",
                                                  "regex",
                                                  "scoped_allocator",
                                                  "semaphore",
                                                  "set",
                                                  "shared_mutex",
                                                  "source_location",
                                                  "span",
                                                  "sstream",
                                                  "stack",
                                                  "stdexcept",
                                                  "stop_token",
                                                  "streambuf",
                                                  "string",
                                                  "string_view",
                                                  "syncstream",
                                                  "system_error",
                                                  "thread",
                                                  "tuple",
                                                  "type_traits",
                                                  "typeindex",
                                                  "typeinfo",
                                                  "unordered_map",
                                                  "unordered_set",
                                                  "utility",
                                                  "valarray",
                                                  "variant",
                                                  "vector",
                                                  "version"};
    return headers;
}

/// The faults of one file: an include from a row its room may not use, an include that names no file of
/// the tree, an operating-system or third-party header outside src/platform/, or a file in no room.
std::vector<std::string> checkFile(const Rows& rows, const std::string& path, const std::string& text,
                                   const std::function<bool(const std::string&)>& exists)
{
    std::vector<std::string> faults;
    const Room* from = roomOf(rows, path);
    // Without a room there is no row to judge the includes by, so this is the only fault reported
    // for such a file.
    if (from == nullptr)
        return {path + ": in no room of the rows file"};
    // Both flags lift the check on angle-bracket headers only. Quoted includes and <vortal/...>
    // are held to the rows in these directories too.
    const bool platform = path.starts_with("src/platform/");
    const bool client = path.starts_with("apps/");
    // Anchored at the start of the line, so an include behind // does not match, while blanks
    // around the '#' are accepted. Group 1 is the opening delimiter and group 2 the name.
    // Conditions such as #if are not evaluated, so an include in an inactive branch is checked as
    // well.
    static const std::regex include(R"(^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"])");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, include))
            continue;
        const std::string name = match[2];
        std::string target;
        if (match[1] == "<") {
            // The program's own public headers are written in angle brackets but are files of the
            // tree: <vortal/Engine.h> becomes include/vortal/Engine.h and goes on to the row check
            // below.
            if (name.starts_with("vortal/")) {
                target = "include/" + name;
            } else {
                if (!standardHeaders().contains(name) && !platform && !client)
                    faults.push_back(path + ": includes <" + name + ">, which belongs under src/platform/");
                // Standard and foreign headers lie in no room, so they must not reach the room
                // lookup below.
                continue;
            }
        } else {
            // Worked out from the text of the path alone, without touching the disk, so it serves
            // planted trees too. From src/stages/colour/tone/Tlut.cpp, "Kernels.h" gives
            // src/stages/colour/tone/Kernels.h, and "../x.h" gives src/stages/colour/x.h. The
            // generic form has forward slashes, as the room paths do.
            const std::string beside =
                (fs::path(path).parent_path() / name).lexically_normal().generic_string();
            // A name is tried from src/ first and then beside the including file;
            // "core/base/Status.h" is found as src/core/base/Status.h. An empty target means that
            // neither exists.
            target = exists("src/" + name) ? "src/" + name : exists(beside) ? beside : std::string();
            if (target.empty()) {
                faults.push_back(path + ": includes \"" + name + "\", which is no file of the tree");
                continue;
            }
        }
        // The null test has to come before mayInclude, which takes references. The message gives
        // the rows of both sides, so a reader can see which way the include runs.
        const Room* to = roomOf(rows, target);
        if (to == nullptr)
            faults.push_back(path + ": includes " + target + ", which is in no room");
        else if (!mayInclude(*from, *to))
            faults.push_back(path + " (row " + std::to_string(from->row) + ") includes " + target + " (row " +
                             std::to_string(to->row) + ")");
    }
    return faults;
}

Rows treeRows()
{
    std::vector<std::string> faults;
    Rows rows = parseRows(readText(kSourceRoot / "docs" / "rows.txt"), faults);
    // Not fatal, as the function returns a value: a test goes on with the rows that could be
    // parsed, and the faults already mark it as failed.
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    return rows;
}

TEST(Rows, TheRowsFileNamesEachRoomOnceInOrder)
{
    const Rows rows = treeRows();
    // An unreadable or missing rows file gives no rows, and the loop below would then pass without
    // checking anything.
    ASSERT_FALSE(rows.empty());
    std::set<std::string> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        // insert reports false in second when the path is already there, which catches a room
        // listed twice.
        EXPECT_TRUE(seen.insert(rows[i].path).second) << rows[i].path << " twice";
        // Rows may repeat but not go down. The first entry has no predecessor, and i - 1 would
        // wrap around at 0.
        if (i > 0) {
            EXPECT_LE(rows[i - 1].row, rows[i].row) << rows[i].path;
        }
        // Strictly less, so a list cannot name the room's own row. Together with mayInclude this
        // means that a room with a list never reaches other rooms of its row.
        for (int used : rows[i].uses) {
            EXPECT_LT(used, rows[i].row) << rows[i].path << " uses a row that is not above its own";
        }
    }
}

/// The checker on small planted trees: each case is one file and what the checker must say of it.
TEST(Rows, TheCheckerFindsUpwardIncludesAndForeignHeaders)
{
    // The planted cases are judged by the real rows file, so the row numbers expected below must
    // be changed along with docs/rows.txt when rows are renumbered.
    const Rows rows = treeRows();
    // Only names, with no files behind them. The set answers for include targets; the including
    // file of a case need not be in it.
    const std::set<std::string> files = {"src/core/base/Status.h",           "src/core/images/CImageBase.h",
                                         "src/pipeline/frame/Transform.h",   "src/stages/colour/tone/Tlut.h",
                                         "src/stages/colour/tone/Kernels.h", "include/vortal/Engine.h"};
    const auto exists = [&files](const std::string& path) { return files.contains(path); };
    // The cases pair allowed and refused uses of the same header: <unistd.h> is a fault in a stage
    // but accepted under src/platform/ and apps/. An expected "(row N)" may match either side of
    // the message, since both rows are printed there.
    const struct
    {
        const char* path;
        const char* text;
        const char* fault; ///< a part of the one fault expected; null for none
    } cases[] = {
        {"src/stages/colour/tone/Tlut.cpp", "#include \"pipeline/frame/Transform.h\"\n#include <vector>\n",
         nullptr},
        {"src/stages/colour/tone/Tlut.cpp", "#include \"Kernels.h\"\n", nullptr},
        {"src/stages/colour/tone/Tlut.cpp", "#include \"core/images/CImageBase.h\"\n", "(row 8)"},
        {"src/stages/colour/tone/Tlut.cpp", "  #  include <unistd.h>\n", "<unistd.h>"},
        {"src/pipeline/frame/Transform.cpp", "#include <tiffio.h>\n", "<tiffio.h>"},
        {"src/pipeline/frame/Transform.cpp", "#include \"core/base/Missing.h\"\n", "no file of the tree"},
        {"src/pipeline/frame/Transform.cpp", "// #include <unistd.h> in a comment\n", nullptr},
        {"src/core/base/Status.cpp", "#include \"pipeline/frame/Transform.h\"\n", "(row 5)"},
        {"src/platform/os/Files.cpp", "#include <unistd.h>\n#include <sys/stat.h>\n", nullptr},
        {"src/platform/driver/Device.cpp", "#include \"core/base/Status.h\"\n", "(row 3)"},
        {"src/platform/driver/Device.cpp", "#include <vortal/Engine.h>\n", nullptr},
        {"include/vortal/Engine.h", "#include \"core/base/Status.h\"\n", "(row 3)"},
        {"apps/vortal-scan/main.cpp", "#include <vortal/Engine.h>\n#include <unistd.h>\n", nullptr},
        {"apps/vortal-scan/main.cpp", "#include \"core/base/Status.h\"\n", "(row 3)"},
        {"src/stages/unknown/Tthing.cpp", "", "in no room"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> faults = checkFile(rows, c.path, c.text, exists);
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << c.path << ": " << ::testing::PrintToString(faults);
        } else {
            // Fatal, because faults[0] is read next. Asking for exactly one also catches a checker
            // that reports the same include twice or flags an allowed line beside it.
            ASSERT_EQ(faults.size(), 1u) << c.path << " " << c.text << ::testing::PrintToString(faults);
            EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
        }
    }
}

TEST(Rows, EveryFileOfTheTreeKeepsTheRows)
{
    const Rows rows = treeRows();
    const auto exists = [](const std::string& path) { return fs::is_regular_file(kSourceRoot / path); };
    std::vector<std::string> faults;
    int64_t files = 0;
    // The tests directory is not walked, so test files such as this one may include gtest without
    // breaking the rows.
    for (const char* top : {"src", "include", "apps"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSourceRoot / top)) {
            const std::string extension = entry.path().extension().string();
            // Files with other extensions are passed over and not counted.
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            // Made relative to the root with forward slashes, as in src/core/base/Status.h,
            // because roomOf and the directory flags compare plain text prefixes.
            const std::string path = entry.path().lexically_relative(kSourceRoot).generic_string();
            const std::vector<std::string> found = checkFile(rows, path, readText(entry.path()), exists);
            // Faults are gathered over the whole walk, so a single run lists all of them.
            faults.insert(faults.end(), found.begin(), found.end());
            ++files;
        }
    }
    // Guards against a walk that finds few or no files, which would otherwise pass with an empty
    // fault list.
    EXPECT_GT(files, 100);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(Rows, TheArchitecturePageQuotesTheRowsFileWhole)
{
    const std::string rows = readText(kSourceRoot / "docs" / "rows.txt");
    const std::string page = readText(kSourceRoot / "docs" / "architecture.md");
    // The match is exact to the byte, comment lines and line endings included, so every edit of
    // the rows file must be copied to the page. The rows file has to end in a newline for the
    // closing fence to stand on its own line.
    EXPECT_NE(page.find("```text\n" + rows + "```\n"), std::string::npos)
        << "docs/architecture.md must quote docs/rows.txt whole in a text block";
}

} // namespace
} // namespace vortal
