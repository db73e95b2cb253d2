#pragma once
// A private temporary folder per test, and reading built bytes through the
// container, from memory or from a file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ExifFixtures.h"
#include "exif/ExifReader.h"

namespace exif_test {

class TTempDir {
public:
    TTempDir()
    {
        static std::atomic<int> counter{0};
        Dir = std::filesystem::temp_directory_path() /
              ("moravel-exif-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
               std::to_string(counter++));
        std::filesystem::create_directories(Dir);
    }
    ~TTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = (Dir / name).string();
        exif_fixtures::WriteFile(path, bytes);
        return path;
    }
    std::filesystem::path Dir;
};

struct TRead {
    std::unique_ptr<moravel::TMetadataFile> File = std::make_unique<moravel::TMetadataFile>(255);
    bool Result = false;
    moravel::TExifReader& Reader() const { return *File->ExifReader(); }
};

// Reads bytes from memory as the kind the name's extension chooses.
inline TRead ReadBytes(const std::string& name, const std::string& bytes)
{
    TRead r;
    r.Result = r.File->ReadMetadata(bytes, moravel::TMetadataFile::KindOf(name));
    return r;
}

// Writes the bytes to a file and reads that by its path.
inline TRead ReadFile(const TTempDir& dir, const std::string& name, const std::string& bytes)
{
    TRead r;
    r.Result = r.File->ReadMetadata(dir.Write(name, bytes));
    return r;
}

}  // namespace exif_test
