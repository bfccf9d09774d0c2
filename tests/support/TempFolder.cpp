/*
 * Owns a uniquely named folder made under the system temporary folder; it builds paths inside it,
 * writes files there, and removes the whole tree on destruction.
 */
#include "TempFolder.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "parnavel-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable copy of the pattern;
    // null means the folder could not be made.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    folder = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(folder, ignored);
}

std::string TempFolder::file(const std::string& relative) const
{
    const std::filesystem::path p = std::filesystem::path(folder) / relative;
    // Parent folders are made here, so a relative path like "a/b/c.wav" can be written at once.
    std::filesystem::create_directories(p.parent_path());
    return p.string();
}

std::string TempFolder::write(const std::string& relative, const void* data, size_t size) const
{
    const std::string p = file(relative);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p;
}
