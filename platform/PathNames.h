#pragma once
#include <string>

// File names as instruments and settings carry them: "\" and "/" both
// separate; a name starting with "/", "\" or a drive letter and ":" is
// absolute; what is finally opened uses "/".
class PathNames
{
public:
    static bool isSeparator(char c) { return c == '/' || c == '\\'; }
    static bool isAbsolute(const std::string& name);
    // Every "\" turned into "/".
    static std::string toOpenable(const std::string& name);
    // The part after the last separator.
    static std::string fileName(const std::string& name);
    // Everything before the last separator ("" when there is none).
    static std::string parentFolder(const std::string& name);
    // folder + "/" + relative name, or the name itself when it is absolute.
    // "." and ".." parts are resolved; the result uses "/".
    static std::string resolve(const std::string& folder, const std::string& name);
};
