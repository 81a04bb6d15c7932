#pragma once

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes: a test that keeps it as a local or a
// fixture member leaves nothing behind, whatever its assertions did.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scratch {

class TempDir {
public:
    // Throws std::runtime_error when the folder cannot be made.
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vintara-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a directory like " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!previous_.empty())
            std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Makes it the working directory until the object goes.
    void enter()
    {
        if (previous_.empty())
            previous_ = std::filesystem::current_path().string();
        std::filesystem::current_path(path_);
    }

    const std::string& path() const { return path_; }
    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    // Writes a file in the folder (the bytes as given) and returns its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }
    void remove(const std::string& name) const
    {
        std::error_code ignored;
        std::filesystem::remove(file(name), ignored);
    }

private:
    std::string path_;
    std::string previous_;
};

}  // namespace scratch
