#include "platform/os/ModuleIni.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

TEST(ModuleIni, IsLookedForBesideTheSettingsFileThenBesideTheLibrary)
{
    test::ScratchFolder scratch;
    test::ScopedEnv settings("VORTAL_SETTINGS", (scratch.path() / "settings.ini").c_str());
    const std::vector<std::filesystem::path> folders = ModuleIniFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], scratch.path());
    // Linked into the test program, the library's folder is the program's.
    EXPECT_EQ(folders[1], std::filesystem::canonical("/proc/self/exe").parent_path());

    EXPECT_TRUE(FindModuleIniFile("vortal-no-such-file.ini").empty());
    EXPECT_FALSE(ReadModuleIniString("vortal-no-such-file.ini", "s", "k"));

    scratch.replaceFile(scratch.path() / "media.ini", "[media type]\nKey = value \n");
    EXPECT_EQ(FindModuleIniFile("media.ini"), scratch.path() / "media.ini");
    EXPECT_EQ(ReadModuleIniString("media.ini", "MEDIA TYPE", "key"), "value");
    EXPECT_FALSE(ReadModuleIniString("media.ini", "media type", "other"));

    // A file too large to be an ini file of ours reads as absent.
    scratch.replaceFile(scratch.path() / "media.ini",
                        "[media type]\nkey=1\n" + std::string(kModuleIniMaxBytes, ';'));
    EXPECT_FALSE(ReadModuleIniString("media.ini", "media type", "key"));
}

} // namespace
} // namespace vortal
