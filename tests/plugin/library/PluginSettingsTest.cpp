/*
 * Tests for the plugin's settings file: where it lives and the options it is opened with,
 * case-blind keys and saving, and what happens to unreadable or hostile files. Such files are
 * moved whole to a ".unreadable" sibling and never parsed, and an empty set is opened instead.
 * Accepted encodings are checked too, along with two helpers that build the default instrument
 * folder from the module path and choose between it and a stored folder list. Each fixture test
 * sends XDG_CONFIG_HOME to a temporary folder through ConfigHome and keeps the framework's GUI
 * initialised while it runs.
 */
#include "MessageLoop.h"
#include "library/PluginSettings.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

namespace
{
// Points the configuration folder at a fresh temporary folder for one test.
class ConfigHome
{
public:
    // The old value is saved, along with whether it existed, so that the destructor can tell an
    // unset variable from an empty one and restore exactly what was there.
    ConfigHome()
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previous = old, hadPrevious = true;
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    }
    ~ConfigHome()
    {
        if (hadPrevious)
            setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    const std::string& path() const { return folder.path(); }

private:
    // Declared first, so the folder exists before the constructor body reads its path.
    TempFolder folder;
    std::string previous;
    bool hadPrevious = false;
};

class PluginSettingsTest : public ::testing::Test
{
protected:
    // Built before home, so the framework is initialised before the configuration folder changes
    // and shut down after it is restored.
    juce::ScopedJuceInitialiser_GUI juceInit;
    ConfigHome home;
};
}

TEST_F(PluginSettingsTest, FileLivesInTheApplicationDataFolder)
{
    // The file lies in the application's folder under the redirected configuration home.
    EXPECT_EQ(PluginSettings::settingsFile().getFullPathName().toStdString(),
              home.path() + "/Parnavel/pluginsettings.xml");
    const auto o = PluginSettings::options();
    // Changes are written 3000 ms after the last one. Key names are case-blind, the format is XML,
    // the file is per user, and there is no lock between processes.
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_TRUE(o.ignoreCaseOfKeyNames);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE(o.commonToAllUsers);
    EXPECT_EQ(o.processLock, nullptr);
}

TEST_F(PluginSettingsTest, KeysDifferingInCaseAddressOneValueAndSaveAtOnce)
{
    // The key joins the two names with ":" and appends ".instruments".
    const auto key = PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan");
    EXPECT_EQ(key, "Tovrin DSP:Tovrin Hestrivan.instruments");
    {
        auto settings = PluginSettings::open();
        // Opening the settings does not create the file.
        EXPECT_FALSE(PluginSettings::settingsFile().exists());
        EXPECT_EQ(settings->getValue("missing folder", {}), "");
        settings->setValue("Missing Folder", "/a");
        // The key differs only in letter case, so it overwrites the same value, and just one
        // property exists afterwards.
        settings->setValue("MISSING FOLDER", "/b");
        EXPECT_EQ(settings->getValue("missing folder", {}), "/b");
        EXPECT_EQ(settings->getAllProperties().size(), 1);
        settings->setValue(key, "/lib");
        // An explicit save writes the file at once.
        EXPECT_TRUE(settings->save());
        EXPECT_TRUE(PluginSettings::settingsFile().existsAsFile());
    }
    auto reread = PluginSettings::open();
    // Reread with a lower-case key, the value is still found in the saved file.
    EXPECT_EQ(reread->getValue(key.toLowerCase(), {}), "/lib");
    EXPECT_EQ(reread->getValue("missing FOLDER", {}), "/b");
}

// A change waits for the saving delay. Destroying the settings object at the end of the scope
// writes it.
TEST_F(PluginSettingsTest, PendingChangeIsSavedByTheDestructor)
{
    {
        auto settings = PluginSettings::open();
        settings->setValue("load instrument", "/somewhere");
        EXPECT_TRUE(settings->needsToBeSaved());
        EXPECT_FALSE(PluginSettings::settingsFile().exists()); // saved later, not at once
    }
    auto reread = PluginSettings::open();
    EXPECT_EQ(reread->getValue("load instrument", {}), "/somewhere");
}

TEST_F(PluginSettingsTest, UnreadableFileGivesAnEmptySet)
{
    const auto file = PluginSettings::settingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // The text is cut off inside an attribute, so it does not parse. The result is an empty set
    // rather than a failure.
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"a\" val"));
    auto settings = PluginSettings::open();
    EXPECT_EQ(settings->getAllProperties().size(), 0);
    EXPECT_EQ(settings->getValue("a", {}), "");
}

// The same text is written three ways. Each must pass isReadableSettingsText, stay in place rather
// than be set aside, and give the same value back.
TEST_F(PluginSettingsTest, FilesWithAByteOrderMarkOrInUtf16AreRead)
{
    // What the framework reads is kept and read: a UTF-8 byte-order mark, or
    // UTF-16 with its mark in either byte order.
    const juce::String text(juce::CharPointer_UTF8("<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"folders\" val=\"/lib/\u00e9t\u00e9\"/>\n</PROPERTIES>\n"));
    juce::MemoryOutputStream utf8Bom, utf16Le, utf16Be;
    utf8Bom.write("\xef\xbb\xbf", 3);
    utf8Bom << text;
    // Each UTF-16 stream begins with its byte-order mark, in that stream's byte order.
    utf16Le.writeByte(static_cast<char>(0xff));
    utf16Le.writeByte(static_cast<char>(0xfe));
    utf16Be.writeByte(static_cast<char>(0xfe));
    utf16Be.writeByte(static_cast<char>(0xff));
    for (auto c = text.getCharPointer(); !c.isEmpty(); ++c)
    {
        // Each character goes out as one 16-bit unit. That works because the text holds no
        // characters beyond U+FFFF.
        const auto unit = static_cast<juce::uint16>(*c);
        utf16Le.writeShort(static_cast<short>(unit));
        utf16Be.writeShortBigEndian(static_cast<short>(unit));
    }
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "UTF-8 with a byte-order mark", utf8Bom.getMemoryBlock() },
        { "UTF-16, little-endian", utf16Le.getMemoryBlock() },
        { "UTF-16, big-endian", utf16Be.getMemoryBlock() },
    };
    const auto file = PluginSettings::settingsFile();
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize())) << c.what;
        EXPECT_TRUE(PluginSettings::isReadableSettingsText(file)) << c.what;
        auto settings = PluginSettings::open();
        EXPECT_TRUE(file.existsAsFile()) << c.what;
        EXPECT_FALSE(file.withFileExtension("unreadable").exists()) << c.what;
        EXPECT_EQ(settings->getValue("folders", {}), juce::String(juce::CharPointer_UTF8("/lib/\xc3\xa9t\xc3\xa9"))) << c.what;
    }

    // Deep nesting in UTF-16 is still set aside.
    juce::MemoryOutputStream deep;
    deep.writeByte(static_cast<char>(0xff));
    deep.writeByte(static_cast<char>(0xfe));
    // A thousand nested elements, written as UTF-16, must be found too deep and set aside even
    // though the bytes are not UTF-8.
    for (int i = 0; i < 1000; ++i)
        for (char ch : { '<', 'a', '>' })
            deep.writeShort(static_cast<short>(ch));
    ASSERT_TRUE(file.replaceWithData(deep.getData(), deep.getDataSize()));
    EXPECT_FALSE(PluginSettings::isReadableSettingsText(file));
    EXPECT_EQ(PluginSettings::open()->getAllProperties().size(), 0);
    EXPECT_TRUE(file.withFileExtension("unreadable").existsAsFile());
}

// Each case is a file that must not be parsed. Opening must give an empty set and leave no file at
// the usual place, and the sibling with the "unreadable" extension must keep the exact bytes.
TEST_F(PluginSettingsTest, HostileFilesAreSetAsideUnparsed)
{
    juce::MemoryOutputStream compressed;
    {
        // The framework's compressed binary form: a tiny file that would
        // expand without limit if it were ever read.
        compressed.writeInt(static_cast<int>(juce::ByteOrder::littleEndianInt("CPRP")));
        juce::GZIPCompressorOutputStream zip(compressed);
        zip.writeInt(0x7fffffff);
    }
    juce::String deep;
    for (int i = 0; i < 1000; ++i)
        deep << "<a>";
    // Closing marks inside a quoted value must not hide the real depth.
    juce::String hidden("<a x=\"");
    for (int i = 0; i < 100; ++i)
        hidden << "</";
    hidden << "\">";
    for (int i = 0; i < 50; ++i)
        hidden << "<a>";
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "compressed binary", compressed.getMemoryBlock() },
        { "plain binary", juce::MemoryBlock("PROP\x01\0\0\0", 8) },
        { "deep nesting", juce::MemoryBlock(deep.toRawUTF8(), deep.getNumBytesAsUTF8()) },
        { "depth hidden in a value", juce::MemoryBlock(hidden.toRawUTF8(), hidden.getNumBytesAsUTF8()) },
        { "too large", juce::MemoryBlock(PluginSettings::maxFileBytes + 1, true) },
        { "not XML", juce::MemoryBlock("folder=/lib", 11) },
    };
    const auto file = PluginSettings::settingsFile();
    const auto aside = file.withFileExtension("unreadable");
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize())) << c.what;
        auto settings = PluginSettings::open();
        EXPECT_EQ(settings->getAllProperties().size(), 0) << c.what;
        EXPECT_FALSE(file.exists()) << c.what;
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept)) << c.what;
        EXPECT_EQ(kept, c.bytes) << c.what;
    }

    // An ordinary file is read as before.
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"missing folder\" val=\"/x\"/>\n</PROPERTIES>\n"));
    EXPECT_EQ(PluginSettings::open()->getValue("missing folder", {}), "/x");
}

// defaultInstrumentFolder replaces the last extension of the module file with ".instruments", or
// appends it when the name has none or starts with a dot. Dots in folder names and earlier dots in
// the file name are kept, so "a.b.so" becomes "a.b.instruments". Both separators work, and an
// empty path gives "/.instruments".
TEST(DefaultInstrumentFolder, FollowsTheModulePath)
{
    const struct
    {
        const char* module;
        const char* folder;
    } cases[] = {
        { "D:\\Plug\\Abc.vst3", "D:\\Plug\\Abc.instruments" },
        { "D:\\x.y\\module", "D:\\x.y\\module.instruments" },
        { "D:\\Plug\\.hidden", "D:\\Plug\\.hidden.instruments" },
        { "/home/u/.vst3/ZOLWin.vst3/Contents/x86_64-linux/ZOLWin.so",
          "/home/u/.vst3/ZOLWin.vst3/Contents/x86_64-linux/ZOLWin.instruments" },
        { "/opt/x.y/module", "/opt/x.y/module.instruments" },
        { "/opt/lib/.hidden", "/opt/lib/.hidden.instruments" },
        { "/opt/lib/a.b.so", "/opt/lib/a.b.instruments" },
        { "/Abc.so", "/Abc.instruments" },
        { "", "/.instruments" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginSettings::defaultInstrumentFolder(c.module), juce::String(c.folder)) << c.module;
}

// The stored value is used only when it is one existing absolute folder. An empty value, a list, a
// missing folder, a relative path, a drive-letter path and a file all fall back to the default.
TEST(DefaultInstrumentFolder, StoredListCountsOnlyAsOneExistingAbsoluteFolder)
{
    TempFolder temp;
    const juce::String a = juce::String(temp.path()) + "/A";
    const juce::String b = juce::String(temp.path()) + "/B";
    ASSERT_TRUE(juce::File(a).createDirectory());
    ASSERT_TRUE(juce::File(b).createDirectory());
    const juce::String def = "/default.instruments";

    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, a), a);
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, ""), def);
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, a + ";" + b), def);
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, a + "/gone"), def);
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, "relative/A"), def);
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, "C:\\Instruments"), def);
    const juce::String file = a + "/file.vrx";
    ASSERT_TRUE(juce::File(file).replaceWithText("x"));
    EXPECT_EQ(PluginSettings::chooseInstrumentFolders(def, file), def);
}
