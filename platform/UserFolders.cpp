/*
 * Finds the user's home and configuration folders from the environment, falling back to the
 * password database and then to "/tmp".
 */
#include "UserFolders.h"
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

std::string UserFolders::home()
{
    // A relative or empty HOME is ignored, as is an empty XDG_CONFIG_HOME.
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

std::string UserFolders::applicationData()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/')
        return x;
    return home() + "/.config";
}
