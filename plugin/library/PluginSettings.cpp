#include "library/PluginSettings.h"
#include "ModulePath.h"
#include "UserFolders.h"

juce::File PluginSettings::settingsFile()
{
    const auto folder = juce::String::fromUTF8(UserFolders::applicationData().c_str());
    return juce::File(folder).getChildFile("Parnavel").getChildFile("pluginsettings.xml");
}

juce::PropertiesFile::Options PluginSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "pluginsettings";
    o.filenameSuffix = "xml";
    o.folderName = "Parnavel";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

std::unique_ptr<juce::PropertiesFile> PluginSettings::open()
{
    // The framework's own default location on this system is a folder in the
    // home folder; the settings belong in the application-data folder.
    const auto file = settingsFile();
    if (file.exists() && ! isReadableSettingsText(file))
    {
        // Keep the user's bytes, but never let the framework parse them.
        const auto aside = file.withFileExtension("unreadable");
        aside.deleteFile();
        if (! file.moveFileTo(aside))
            file.deleteFile();
    }
    return std::make_unique<juce::PropertiesFile>(file, options());
}

bool PluginSettings::isReadableSettingsText(const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return false;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData(bytes) || static_cast<juce::int64>(bytes.getSize()) > maxFileBytes)
        return false;
    // The text as the framework will read it: a UTF-8 byte-order mark is
    // dropped and UTF-16 with its mark (either byte order) decoded, so such
    // files are checked, and kept, like any other.
    const std::string decoded =
        juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize())).toStdString();
    const char* text = decoded.data();
    const size_t size = decoded.size();
    size_t i = 0;
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i >= size || text[i] != '<')
        return false;
    // The file holds PROPERTIES with VALUE children: a handful of levels.
    // Tags are read as the parser reads them: a quoted attribute value may
    // hold "<", "</" or "/>" without opening or closing anything, so it is
    // skipped whole (counting inside it would let a value full of "</" hide
    // any depth of real nesting).
    int depth = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        const char next = i + 1 < size ? text[i + 1] : 0;
        const bool opening = juce::CharacterFunctions::isLetter(next) || next == '_';
        if (opening && ++depth > 16)
            return false;
        char quote = 0;
        char previous = 0;
        for (++i; i < size; ++i)
        {
            const char c = text[i];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (opening && (c == '"' || c == '\''))
                quote = c;
            else if (c == '>')
                break;
            previous = c;
        }
        if ((next == '/' || (opening && previous == '/')) && depth > 0)
            --depth;
    }
    return true;
}

juce::String PluginSettings::folderListKey(const juce::String& vendorName, const juce::String& pluginName)
{
    return vendorName + ":" + pluginName + ".instruments";
}

juce::String PluginSettings::defaultInstrumentFolder(const juce::String& modulePath)
{
    const int lastSeparator = juce::jmax(modulePath.lastIndexOfChar('\\'), modulePath.lastIndexOfChar('/'));
    const int nameStart = lastSeparator + 1;
    const int lastDot = modulePath.lastIndexOfChar('.');
    const juce::String name = lastDot > nameStart ? modulePath.substring(nameStart, lastDot)
                                                  : modulePath.substring(nameStart);
    juce::String parent;
    if (lastSeparator < 0)
        parent = modulePath;
    else if (lastSeparator == 0)
        parent = juce::String::charToString(modulePath[0]);
    else
        parent = modulePath.substring(0, lastSeparator);

    const juce::String separator = (lastSeparator >= 0 && modulePath[lastSeparator] == '\\'
                                    && ! modulePath.containsChar('/')) ? "\\" : "/";
    if (lastSeparator == 0)
        return parent + name + ".instruments";
    return parent + separator + name + ".instruments";
}

juce::String PluginSettings::defaultInstrumentFolderOfThisModule()
{
    return defaultInstrumentFolder(juce::String::fromUTF8(ModulePath::ofThisModule().c_str()));
}

juce::String PluginSettings::chooseInstrumentFolders(const juce::String& defaultFolder, const juce::String& storedValue)
{
    // Only a rooted path names a folder here (a drive letter names none).
    if (! storedValue.startsWithChar('/'))
        return defaultFolder;
    return juce::File(storedValue).isDirectory() ? storedValue : defaultFolder;
}
