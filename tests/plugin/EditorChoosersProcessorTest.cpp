#include "EditorChoosers.h"
#include "ProcessorFixture.h"

// The editor's choosers wired to a processor as the editor wires them: a
// folder chosen on an empty library is scanned, stored and its first
// instrument loaded; a chosen file loads by path.
class EditorChoosersProcessorTest : public ProcessorFixture
{
protected:
    std::unique_ptr<EditorChoosers> makeChoosers(CZOL& processor)
    {
        EditorChoosers::Target target;
        target.loadInstrument = [&processor](int index, const juce::String& path) {
            processor.loadInstrument(index, path, {}, false);
        };
        target.scanInstruments = [&processor](const juce::String& folders) { processor.scanInstruments(folders); };
        target.settings = [&processor]() -> juce::PropertySet* { return processor.getSettings(); };
        return std::make_unique<EditorChoosers>(target);
    }
};

TEST_F(EditorChoosersProcessorTest, AChosenFolderWithInstrumentsIsScannedStoredAndLoaded)
{
    CZOL processor;
    ASSERT_TRUE(processor.waitForLoads(10000));
    const juce::String emptyFolder = juce::String(home.file("nothing-here"));
    ASSERT_TRUE(juce::File(emptyFolder).createDirectory());
    processor.scanInstruments(emptyFolder);
    ASSERT_TRUE(processor.getLibrary().getFiles().isEmpty());

    auto choosers = makeChoosers(processor);
    // A folder without instruments leaves the list empty and loads nothing.
    choosers->folderChosen(juce::File(emptyFolder));
    EXPECT_TRUE(processor.getLibrary().getFiles().isEmpty());
    EXPECT_TRUE(processor.getCurrentPath().isEmpty());

    // The demo in a folder whose name holds ";".
    const juce::File demo(writeDemo());
    const juce::File folder = demo.getSiblingFile("with;semicolon");
    ASSERT_TRUE(demo.moveFileTo(folder));
    choosers->folderChosen(folder);
    ASSERT_TRUE(processor.waitForLoads(10000));
    EXPECT_EQ(processor.getLibrary().getFiles().size(), 2);
    EXPECT_TRUE(processor.hasLoadSucceeded());
    EXPECT_TRUE(processor.getCurrentPath().startsWith(folder.getFullPathName() + "/"));
    EXPECT_EQ(InstrumentLibrary::splitFolderList(processor.getInstrumentFolders()),
              juce::StringArray(folder.getFullPathName()))
        << "stored as one folder: " << processor.getInstrumentFolders();

    // "Open Instrument": the chosen file loads by path and its folder is remembered.
    const juce::String second = processor.getLibrary().getPath(1);
    ASSERT_NE(second, processor.getCurrentPath());
    choosers->openInstrumentChosen(juce::File(second));
    ASSERT_TRUE(processor.waitForLoads(10000));
    EXPECT_EQ(processor.getCurrentPath(), second);
    EXPECT_EQ(processor.getSettings()->getValue("load instrument"), folder.getFullPathName());
}
