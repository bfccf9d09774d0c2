/*
 * Tests for the instrument library: its scan of a semicolon-separated folder list, the order of
 * the files it finds, program names taken from each file's header, the quoting of folder-list
 * entries, and tracking of the current program. Each fixture test gets a fresh temporary folder
 * and a library built with headerName as its name source. The test writes files there, calls scan,
 * and then checks getFiles, getProgramName and the current-program queries. The last test checks
 * the file-order comparison on its own.
 */
#include "library/InstrumentFileOrder.h"
#include "files/InstrumentFileReader.h"
#include "library/InstrumentLibrary.h"
#include "InstrumentWriter.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace
{
// Name source handed to the library. It reads the file's header into a byte string and returns
// those bytes as UTF-8, so non-ASCII names in a header come back intact.
juce::String headerName(const juce::File& file)
{
    std::string text;
    InstrumentFileReader::readHeader(file.getFullPathName().toStdString(), text, false);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// An instrument without groups whose header carries the name.
void writeInstrument(const std::string& path, const std::string& name)
{
    // ASSERT_TRUE in a void helper returns only from this helper, so a failed write does not stop
    // the calling test by itself.
    InstrumentWriter::Instrument instrument;
    instrument.name = name;
    ASSERT_TRUE(InstrumentWriter::write(path, instrument, true));
}

// Cuts the root and one separator from each full path, so "<root>/A/x.vrx" becomes "A/x.vrx".
// Every listed file must lie under root, or substr gives nonsense.
std::vector<std::string> relativePaths(const InstrumentLibrary& library, const std::string& root)
{
    std::vector<std::string> paths;
    for (const auto& file : library.getFiles())
        paths.push_back(file.getFullPathName().toStdString().substr(root.size() + 1));
    return paths;
}

// Members are built in declaration order, so the temporary folder exists before the library and is
// removed after it. root() gives the folder as a juce::String for building folder lists.
class InstrumentLibraryTest : public ::testing::Test
{
protected:
    TempFolder temp;
    InstrumentLibrary library { headerName };
    juce::String root() const { return juce::String(temp.path()); }
};
}

// Checks that the search reaches sub-folders, hidden files and hidden folders, matches the
// extension in any letter case, and skips other extensions. Files are listed even when their
// content is not an instrument.
TEST_F(InstrumentLibraryTest, FoldersAreSearchedDeeplyAndSortedNaturallyIgnoringCase)
{
    writeInstrument(temp.file("A/x10.vrx"), "Ten");
    writeInstrument(temp.file("A/X9.vrx"), "Nine");
    writeInstrument(temp.file("A/sub/deep.VRX"), "Deep \xc3\xa9");
    writeInstrument(temp.file("A/.hidden.vrx"), "Hidden");
    writeInstrument(temp.file("B/.dots/b.vrx"), "In hidden folder");
    writeInstrument(temp.file("B/b 2.vrx"), "B two");
    temp.write("B/notes.txt", "x", 1);
    temp.write("B/novrx", "x", 1);
    temp.write("B/foreign.vrx", "not an instrument", 17);

    // Nine files are written. notes.txt and the extension-less novrx are not counted, which leaves
    // seven.
    EXPECT_EQ(library.scan(root() + "/B;" + root() + "/A"), 9 - 2);
    // A sorts before B even though B comes first in the list, so the order is over whole paths. X9
    // comes before x10: numbers compare by value and letter case is ignored.
    const std::vector<std::string> expected = {
        "A/.hidden.vrx", "A/sub/deep.VRX", "A/X9.vrx", "A/x10.vrx",
        "B/.dots/b.vrx", "B/b 2.vrx", "B/foreign.vrx",
    };
    EXPECT_EQ(relativePaths(library, temp.path()), expected);

    EXPECT_EQ(library.getNumPrograms(), 7);
    // Program indices follow the sorted file order, so index 0 is A/.hidden.vrx.
    EXPECT_EQ(library.getProgramName(0), "Hidden");
    // The expected name is built from the same UTF-8 bytes, which shows the header bytes are read
    // as UTF-8.
    EXPECT_EQ(library.getProgramName(1), juce::String::fromUTF8("Deep \xc3\xa9"));
    EXPECT_EQ(library.getProgramName(2), "Nine");
    EXPECT_EQ(library.getProgramName(6), ""); // a foreign file is listed without a name
    // Indices below 0 or at the count give an empty name rather than failing.
    EXPECT_EQ(library.getProgramName(-1), "");
    EXPECT_EQ(library.getProgramName(7), "");
    // The folder list is kept exactly as it was given, not in sorted order.
    EXPECT_EQ(library.getInstrumentFolders(), root() + "/B;" + root() + "/A");
}

// The cases show the splitting rules. Entries are trimmed and empty ones dropped. A double-quoted
// entry keeps its ";". Surrounding quotes, double or single, are removed.
TEST_F(InstrumentLibraryTest, FolderListIsSplitOnSemicolonsOutsideQuotes)
{
    const struct
    {
        const char* list;
        std::vector<std::string> entries;
    } cases[] = {
        { "", {} },
        { " ; ;", {} },
        { "/a", { "/a" } },
        { "  /a  ;/b ; ", { "/a", "/b" } },
        { "\"/x;y\";/z", { "/x;y", "/z" } },
        { " \"/q\" ", { "/q" } },
        { "/a;;/b;", { "/a", "/b" } },
        { "'/s'", { "/s" } },
    };
    for (const auto& c : cases)
    {
        const auto entries = InstrumentLibrary::splitFolderList(c.list);
        std::vector<std::string> got;
        for (const auto& e : entries)
            got.push_back(e.toStdString());
        EXPECT_EQ(got, c.entries) << c.list;
    }

    // A quoted folder holding ";" is searched as one folder.
    writeInstrument(temp.file("x;y/q.vrx"), "Q");
    // The quoted entry is one folder, so its single file is found.
    EXPECT_EQ(library.scan("\"" + root() + "/x;y\""), 1);
}

// folderListEntry must give an entry that splits back to exactly the folder, alone or between
// others. The cases include leading and trailing spaces and single quotes, which trimming or quote
// removal would otherwise eat.
TEST_F(InstrumentLibraryTest, AFolderEntryComesBackWhole)
{
    const juce::String cases[] = {
        "/plain/folder", "/in;struments", "/a;b;c", " /lead", "/trail ", "/it's'", "'/start", "/mid'quote",
        "/x y/z", "/semi;colon'",
    };
    for (const auto& folder : cases)
    {
        const juce::String entry = InstrumentLibrary::folderListEntry(folder);
        ASSERT_TRUE(entry.isNotEmpty()) << folder;
        // The expected value is a one-element array holding the folder.
        EXPECT_EQ(InstrumentLibrary::splitFolderList(entry), juce::StringArray(folder)) << entry;
        // Also as one entry of a longer list.
        juce::StringArray three("/first");
        three.add(folder);
        three.add("/last");
        // The entry sits between two plain entries, so its quoting must not spread to its
        // neighbours.
        EXPECT_EQ(InstrumentLibrary::splitFolderList("/first;" + entry + ";/last"), three) << entry;
    }
    EXPECT_EQ(InstrumentLibrary::folderListEntry("/plain"), "/plain") << "quoted only when needed";
    // No entry carries a double quote: it would change the quoting of the
    // rest of the list.
    for (const char* folder : { "/a\";b", "/end\"", "/mid\"quote", "\"/q\"" })
        EXPECT_TRUE(InstrumentLibrary::folderListEntry(folder).isEmpty()) << folder;
    // An empty folder has no entry either.
    EXPECT_TRUE(InstrumentLibrary::folderListEntry("").isEmpty());

    // A chosen folder holding ";" is scanned and stored as one folder.
    writeInstrument(temp.file("p;q/r.vrx"), "R");
    // The entry for a real folder with ";" in its name is scanned as one folder, and the stored
    // list splits back to that one folder.
    const juce::String entry = InstrumentLibrary::folderListEntry(root() + "/p;q");
    EXPECT_EQ(library.scan(entry), 1);
    EXPECT_EQ(InstrumentLibrary::splitFolderList(library.getInstrumentFolders()), juce::StringArray(root() + "/p;q"));
}

// The lists cover empty, an empty folder, a missing folder, a relative entry, and a ".." path that
// leads to a missing folder. Each must scan to nothing and leave the current-program queries in
// their empty state.
TEST_F(InstrumentLibraryTest, EmptyOrMissingFoldersGiveNoPrograms)
{
    ASSERT_TRUE(juce::File(root() + "/empty").createDirectory());
    for (const juce::String& list : { juce::String(), root() + "/empty", root() + "/missing", juce::String("relative"),
                                     root() + "/empty/../missing;" + root() + "/empty" })
    {
        EXPECT_EQ(library.scan(list), 0) << list;
        EXPECT_EQ(library.getNumPrograms(), 0);
        // With no programs, the current program is still reported as 0, not -1.
        EXPECT_EQ(library.getCurrentProgram(), 0);
        EXPECT_EQ(library.getProgramName(0), "");
    }
}

// The links loop to the top, to the parent, to the folder itself, and twice into Elsewhere. One
// link is broken. Scanning must end, and each real folder is searched once.
TEST_F(InstrumentLibraryTest, SymbolicLinkCyclesEndAndLinkedFoldersAreSearched)
{
    writeInstrument(temp.file("C/inner/one.vrx"), "One");
    writeInstrument(temp.file("Elsewhere/two.vrx"), "Two");
    // Loops back to the top, to a parent (relative), to itself, and twice into
    // one folder from two places: each folder is searched once.
    ASSERT_EQ(symlink((temp.path() + "/C").c_str(), temp.file("C/inner/top").c_str()), 0);
    ASSERT_EQ(symlink("..", temp.file("C/inner/up").c_str()), 0);
    ASSERT_EQ(symlink(".", temp.file("C/self").c_str()), 0);
    ASSERT_EQ(symlink((temp.path() + "/Elsewhere").c_str(), temp.file("C/other").c_str()), 0);
    ASSERT_EQ(symlink("../../Elsewhere", temp.file("C/inner/other2").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", temp.file("C/broken").c_str()), 0);
    // Reached first through a link path: the cycle is still seen.
    ASSERT_EQ(symlink((temp.path() + "/C").c_str(), temp.file("viaLink").c_str()), 0);

    // Only one.vrx and two.vrx count: Elsewhere, reached through two links, adds its file once,
    // and the broken link adds nothing.
    EXPECT_EQ(library.scan(root() + "/C"), 2);
    EXPECT_EQ(library.getProgramName(0), "One");
    // Starting the scan through a link to C still finds the same two files.
    EXPECT_EQ(library.scan(root() + "/viaLink"), 2);
}

// The second entry names the same folder with a trailing slash. Entries are not merged, so the one
// file is listed twice and both copies carry its name.
TEST_F(InstrumentLibraryTest, AFolderListedTwiceListsItsFilesTwice)
{
    writeInstrument(temp.file("D/a.vrx"), "A");
    EXPECT_EQ(library.scan(root() + "/D;" + root() + "/D/"), 2);
    EXPECT_EQ(library.getProgramName(1), "A");
}

// setCurrent takes a path and an index hint. resolveRequest fills in whichever of index or path is
// missing, using the current file list.
TEST_F(InstrumentLibraryTest, CurrentProgramAndRequestResolution)
{
    writeInstrument(temp.file("E/p1.vrx"), "P1");
    writeInstrument(temp.file("E/p2.vrx"), "P2");
    ASSERT_EQ(library.scan(root() + "/E"), 2);
    const juce::String p2 = root() + "/E/p2.vrx";

    // After a scan and before any setCurrent, the index is -1.
    EXPECT_EQ(library.getCurrentIndex(), -1);
    library.setCurrent(p2, 1);
    EXPECT_EQ(library.getCurrentProgram(), 1);
    // The upper-case path matches no file exactly, so the current program falls back to 0. The
    // outside path below does the same.
    library.setCurrent(p2.toUpperCase(), -1); // exact comparison only
    EXPECT_EQ(library.getCurrentProgram(), 0);
    library.setCurrent("/outside/x.vrx", -1);
    EXPECT_EQ(library.getCurrentProgram(), 0);

    // A rescan forgets the index but keeps the path.
    library.setCurrent(p2, 1);
    library.scan(root() + "/E");
    EXPECT_EQ(library.getCurrentIndex(), -1);
    EXPECT_EQ(library.getCurrentPath(), p2);

    // Traced cases: index 1 with no path gets p2. Index 5 is out of range, so it stays and gets no
    // path. A known path wins over a given index (0 becomes 1). The upper-case path also resolves
    // to 1, so this lookup, unlike setCurrent, accepts a difference in letter case. An unknown
    // path keeps -1.
    const struct
    {
        int index;
        juce::String path;
        int expectedIndex;
        juce::String expectedPath;
    } cases[] = {
        { 1, "", 1, p2 },
        { 5, "", 5, "" },
        { -1, "", -1, "" },
        { -1, p2.toUpperCase(), 1, p2.toUpperCase() },
        { 0, p2, 1, p2 },
        { -1, "/outside/x.vrx", -1, "/outside/x.vrx" },
    };
    for (const auto& c : cases)
    {
        int index = c.index;
        juce::String path = c.path;
        library.resolveRequest(index, path);
        EXPECT_EQ(index, c.expectedIndex) << c.index << " " << c.path;
        EXPECT_EQ(path, c.expectedPath) << c.index << " " << c.path;
    }
}

// compareElements compares whole paths in natural, case-blind order. "/a2/z.vrx" comes before
// "/a10/a.vrx" because the folder numbers decide before the file names. "A.vrx" and "a.vrx"
// compare equal, so neither comes first.
TEST(InstrumentFileOrder, NaturalUpperCaseOrderOfWholePaths)
{
    const auto before = [](const char* a, const char* b)
    { return InstrumentFileOrder::compareElements(juce::File(a), juce::File(b)) < 0; };
    EXPECT_TRUE(before("/l/Piano 2.vrx", "/l/piano 10.vrx"));
    EXPECT_TRUE(before("/l/x9.vrx", "/l/X10.vrx"));
    EXPECT_TRUE(before("/a2/z.vrx", "/a10/a.vrx"));
    EXPECT_FALSE(before("/l/A.vrx", "/l/a.vrx"));
    EXPECT_FALSE(before("/l/a.vrx", "/l/A.vrx"));
}
