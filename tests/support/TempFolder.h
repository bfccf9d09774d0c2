#pragma once
#include <string>

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    // path() + "/" + relative; parent folders of the result are created.
    std::string file(const std::string& relative) const;
    // Writes bytes to path() + "/" + relative and returns the full path.
    std::string write(const std::string& relative, const void* data, size_t size) const;

private:
    std::string folder;
};
