#pragma once
#include <string>

// The user's folders: home ($HOME, else the password database) and the
// application-data folder ($XDG_CONFIG_HOME when absolute, else home/.config).
class UserFolders
{
public:
    static std::string home();
    static std::string applicationData();
};
