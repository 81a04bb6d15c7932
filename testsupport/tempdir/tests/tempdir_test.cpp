// A test's temporary folder goes with all it holds, and a test that worked
// in it gets its working directory back.

#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads every byte, embedded NUL included; a file that cannot be opened yields an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TempDir, LeavesNothingBehindAndGivesTheWorkingDirectoryBack)
{
    const fs::path before = fs::current_path();
    std::string path;
    {
        scratch::TempDir dir;
        // mkdtemp must give two live objects distinct folders.
        scratch::TempDir other;
        EXPECT_NE(dir.path(), other.path());
        path = dir.path();
        ASSERT_TRUE(fs::is_directory(path));

        // From here relative paths resolve inside the folder, which the bare-name file below
        // relies on.
        dir.enter();
        EXPECT_TRUE(fs::equivalent(fs::current_path(), path));
        fs::create_directories("nested/deeper");
        std::ofstream("nested/deeper/by-bare-name") << "kept until the folder goes";

        // The length argument keeps the NUL and CR LF, checking that write stores bytes
        // untranslated.
        const std::string bytes("a\0b\r\n", 5);
        EXPECT_EQ(contents(dir.write("written", bytes)), bytes);
        dir.remove("written");
        EXPECT_FALSE(fs::exists(dir.file("written")));
        EXPECT_EQ(contents(dir.file("nested/deeper/by-bare-name")), "kept until the folder goes");
    }
    EXPECT_FALSE(fs::exists(path));
    // The destructor restored the working directory before removing the folder it pointed into.
    EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
