/*
 * Parses and rewrites file names that may use "\" or "/" as separators. isAbsolute and toOpenable
 * are the building blocks that resolve uses: it joins a relative name onto a folder, then folds
 * "." and ".." into a "/"-separated result. fileName and parentFolder split at the last separator
 * of either kind.
 */
#include "PathNames.h"
#include <cctype>
#include <vector>

bool PathNames::isAbsolute(const std::string& name)
{
    if (name.empty())
        return false;
    if (isSeparator(name[0]))
        return true;
    // A drive letter counts only when followed by ":", so "C:" and "c:x" are absolute, but a lone
    // "C" and "1:" are not.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string PathNames::toOpenable(const std::string& name)
{
    std::string result(name);
    for (auto& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string PathNames::fileName(const std::string& name)
{
    const auto pos = name.find_last_of("/\\");
    return pos == std::string::npos ? name : name.substr(pos + 1);
}

std::string PathNames::parentFolder(const std::string& name)
{
    const auto pos = name.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : name.substr(0, pos);
}

std::string PathNames::resolve(const std::string& folder, const std::string& name)
{
    // An absolute name or an empty folder skips the join. The folder is never consulted then, so
    // resolve("/a", "/b") gives "/b".
    const std::string joined = isAbsolute(name) || folder.empty()
                                   ? toOpenable(name)
                                   : toOpenable(folder) + "/" + toOpenable(name);
    // Split and fold "." and "..", keeping the leading part of an absolute name.
    std::string prefix;
    size_t pos = 0;
    if (!joined.empty() && joined[0] == '/')
    {
        prefix = "/";
        pos = 1;
    }
    else if (joined.size() >= 2 && std::isalpha(static_cast<unsigned char>(joined[0])) && joined[1] == ':')
    {
        // "C:/x" keeps "C:/" as its prefix, and "C:x" keeps only "C:", so the result stays
        // drive-relative.
        prefix = joined.substr(0, 2) + (joined.size() > 2 && joined[2] == '/' ? "/" : "");
        pos = prefix.size();
    }
    std::vector<std::string> parts;
    // "<=" lets the last part (after the final "/") be read. An empty part from "//" or a trailing
    // "/" is dropped.
    while (pos <= joined.size())
    {
        auto next = joined.find('/', pos);
        if (next == std::string::npos)
            next = joined.size();
        const std::string part = joined.substr(pos, next - pos);
        if (part == "..")
        {
            // A ".." pops the previous part unless that part is itself "..". With nothing to pop,
            // a relative name keeps the "..", while an absolute one drops it at the root. For
            // example, "a/b" + "../c" gives "a/c", "/x/../.." gives "/", and "" + "../x" stays
            // "../x".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (prefix.empty())
                parts.push_back(part);
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        pos = next + 1;
    }
    std::string result = prefix;
    for (size_t i = 0; i < parts.size(); ++i)
        result += (i == 0 ? "" : "/") + parts[i];
    return result;
}
