// The search for samples that cannot be opened: exact names in folder trees,
// the order of the places searched, what the folder question remembers, the
// worker's wait for the message thread and the size of the answer.
#include "loading/AsyncLifeline.h"
#include "MessageLoop.h"
#include "library/MissingSampleSearch.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
// Every test runs with HOME pointing at a fresh "home" folder, because the search looks in the
// home folder while no folder is remembered. The scripted chooser records each question's title
// and start folder. With a scripted answer ready, it answers at once with the front of answers,
// where nullopt acts as a cancel. Otherwise it keeps the callback in pending so that the test can
// answer later.
class MissingSampleSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous HOME is saved so that TearDown can put it back.
        if (const char* old = std::getenv("HOME"))
            previousHome = old;
        std::filesystem::create_directories(temp.path() + "/home");
        setenv("HOME", (temp.path() + "/home").c_str(), 1);
        // Needed before the chooser is installed, because the search and the worker tests tell the
        // message thread apart from the others.
        MessageLoop::makeThisTheMessageThread();
        search.setFolderChooser([this](const juce::String& title, const juce::File& startFolder,
                                       MissingSampleSearch::FolderAnswer answer)
                                {
                                    titles.add(title);
                                    startFolders.add(startFolder);
                                    if (answers.empty())
                                    {
                                        pending = std::move(answer); // the user has not answered yet
                                        return;
                                    }
                                    auto next = answers.front();
                                    answers.pop_front();
                                    answer(next);
                                });
    }

    void TearDown() override
    {
        // Queued messages are run first, while the fixture's members still exist, and only then is
        // HOME restored.
        MessageLoop::drain();
        setenv("HOME", previousHome.c_str(), 1);
    }

    // An empty file at root/relative; returns its full path.
    juce::String touch(const std::string& relative) const
    {
        // Creates an empty file, with its folders, under the temporary root.
        return juce::String::fromUTF8(temp.write(relative, "", 0).c_str());
    }
    juce::String path(const std::string& relative) const
    {
        return juce::String::fromUTF8((temp.path() + "/" + relative).c_str());
    }
    juce::String folder(const std::string& relative) const
    {
        std::filesystem::create_directories(temp.path() + "/" + relative);
        return path(relative);
    }

    // The message-thread search, answered at once by the scripted chooser.
    juce::String resolve(const juce::String& samplePath)
    {
        juce::String result = "(no answer)";
        search.resolveMissingSample(samplePath, [&result](const juce::String& found) { result = found; });
        return result;
    }

    // The worker's request, from a thread of its own, while this thread runs
    // the messages; returns what was written into the 512-byte answer.
    std::string locateFromWorker(const juce::String& samplePath)
    {
        char answer[MissingSampleSearch::answerBufferSize];
        std::memset(answer, 0, sizeof(answer));
        std::atomic<bool> done { false };
        std::thread worker([&]
        {
            search.locateMissingSample(samplePath.toStdString(), answer);
            done = true;
        });
        EXPECT_TRUE(MessageLoop::runUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_EQ(answer[sizeof(answer) - 1], 0);
        return std::string(answer);
    }

    // The default "(none)" tells a key that was never set apart from an empty stored value.
    juce::String remembered() const { return settings.getValue(MissingSampleSearch::missingFolderKey, "(none)"); }

    TempFolder temp;
    std::string previousHome;
    // The true argument makes key names case-insensitive.
    juce::PropertySet settings { true };
    AsyncLifeline lifeline;
    // Declared after settings and lifeline, so both exist when the search is built and outlive it.
    // The settings are handed over as a function that returns a pointer to them.
    MissingSampleSearch search { lifeline, [this] { return &settings; } };
    // A nullopt entry makes the chooser answer with a cancel.
    std::deque<std::optional<juce::String>> answers; // scripted answers; empty: no answer yet
    // Set only when a question is asked with no scripted answer. Tests compare it with nullptr to
    // see that the question is open, then call it to answer.
    MissingSampleSearch::FolderAnswer pending;
    juce::StringArray titles;
    juce::Array<juce::File> startFolders;
};
}

// Names match whole and ignoring letter case, including non-ASCII letters. The search goes into
// sub-folders, as sub/deep shows. "*" and "?" are taken literally, a prefix such as "kick" matches
// nothing, and an empty name finds nothing.
TEST_F(MissingSampleSearchTest, NamesAreComparedWholeIgnoringCaseNeverAsPatterns)
{
    touch("lib/1.wav");
    touch("lib/kick,1.wav");
    touch("lib/hard.wav");
    touch("lib/kick, hard.wav");
    touch("lib/snare;2.wav");
    touch("lib/2.wav");
    touch("lib/Flügel.wav");
    touch("lib/sub/deep/Snare.WAV");
    const juce::String lib = path("lib");

    const struct
    {
        const char* name;
        const char* expected; // relative to lib, "" for no file
    } cases[] = {
        { "1.wav", "1.wav" },
        { "kick,1.wav", "kick,1.wav" },
        { "hard.wav", "hard.wav" },
        { "kick, hard.wav", "kick, hard.wav" },
        { "snare;2.wav", "snare;2.wav" },
        { "2.wav", "2.wav" },
        { "KICK,1.WAV", "kick,1.wav" },
        { "flügel.WAV", "Flügel.wav" },
        { "snare.wav", "sub/deep/Snare.WAV" },
        { "*.wav", "" },
        { "?.wav", "" },
        { "*", "" },
        { "kick", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        const juce::String name = juce::String::fromUTF8(c.name);
        // An empty expected string means not found.
        const juce::String expected = *c.expected == 0 ? juce::String() : lib + "/" + juce::String::fromUTF8(c.expected);
        EXPECT_EQ(MissingSampleSearch::findInFolders(lib, name), expected) << c.name;
    }
}

// Entries are searched in list order and the first match wins, so c is searched before a. Relative
// and missing entries are skipped.
TEST_F(MissingSampleSearchTest, FolderListsAreSplitLikeTheInstrumentFolders)
{
    touch("b/x.wav");
    touch("a;c/y.wav");
    touch("a/z.wav");
    touch("c/z.wav");
    // Entries in order; relative and missing entries add nothing.
    EXPECT_EQ(MissingSampleSearch::findInFolders("relative; " + path("missing") + " ;" + path("b") + ";", "x.wav"),
              path("b/x.wav"));
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("c") + ";" + path("a"), "z.wav"), path("c/z.wav"));
    // A ";" inside a folder name splits it, unless the entry is quoted.
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("a;c"), "y.wav"), "");
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("a;c"), "z.wav"), path("a/z.wav"));
    EXPECT_EQ(MissingSampleSearch::findInFolders("\"" + path("a;c") + "\"", "y.wav"), path("a;c/y.wav"));
    EXPECT_EQ(MissingSampleSearch::findInFolders("", "x.wav"), "");
}

// A name with the exact letter case wins even when it lies deeper. "kick.wav" finds
// lib/a/kick.wav, not the shallower lib/Kick.wav. "KICK.WAV" has no exact match, so the case-blind
// match lib/Kick.wav is used.
TEST_F(MissingSampleSearchTest, ExactLetterCaseWinsAmongEqualNamesAndLinkCyclesEnd)
{
    touch("lib/a/kick.wav");
    touch("lib/Kick.wav");
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("lib"), "kick.wav"), path("lib/a/kick.wav"));
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("lib"), "Kick.wav"), path("lib/Kick.wav"));
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("lib"), "KICK.WAV"), path("lib/Kick.wav"));

    // A link back to the folder above: the search ends, and finds a file once.
    std::filesystem::create_directory_symlink(temp.path() + "/lib", temp.path() + "/lib/a/up");
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("lib/a"), "absent.wav"), "");
    // The file is reported by the path it was reached through, which runs through the link, not by
    // its resolved path.
    EXPECT_EQ(MissingSampleSearch::findInFolders(path("lib/a"), "Kick.wav"), path("lib/a/up/Kick.wav"));
}

// Both "/" and "\" separate parts. The folder is returned with "/". A bare name has no folder, and
// a trailing separator gives an empty name with folder "/a".
TEST_F(MissingSampleSearchTest, FileNamesAndFoldersSplitOnBothSeparators)
{
    const struct
    {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        { "C:\\Samples\\kick.wav", "kick.wav", "C:/Samples" },
        { "/lib/Samples\\Drums/kick.wav", "kick.wav", "/lib/Samples/Drums" },
        { "\\Samples\\kick.wav", "kick.wav", "/Samples" },
        { "kick.wav", "kick.wav", "" },
        { "/a/", "", "/a" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MissingSampleSearch::fileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(MissingSampleSearch::folderOf(c.path), c.folder) << c.path;
    }
}

// The moved file lies in a sub-folder of the folder the stored path names, so it is found without
// a question and nothing is remembered. The second request uses "\" separators and a lower-case
// name.
TEST_F(MissingSampleSearchTest, SampleMovedIntoASubFolderIsFoundWithoutAsking)
{
    const auto moved = touch("lib/Samples/Drums/moved/Kick 1.wav");
    // Stored with either separator, as instruments made elsewhere hold them.
    EXPECT_EQ(resolve(path("lib/Samples/Drums/Kick 1.wav")), moved);
    EXPECT_EQ(resolve(path("lib") + "\\Samples\\Drums\\kick 1.wav"), moved);
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(remembered(), "(none)");
}

// The first sample's folder is gone, so the user is asked and picks "picked". That folder is
// remembered. The second sample is then found in picked/deeper without a second question.
TEST_F(MissingSampleSearchTest, FolderPickedForOneSampleIsSearchedFirstForTheNext)
{
    const auto a = touch("picked/a.wav");
    const auto b = touch("picked/deeper/b.wav");
    answers.push_back(path("picked"));

    EXPECT_EQ(resolve(path("gone/one/a.wav")), a);
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0], "Locate Sample Folder for a.wav");
    // Nothing picked before: the question starts in the home folder.
    EXPECT_EQ(startFolders[0], juce::File(path("home")));
    EXPECT_EQ(remembered(), path("picked"));

    EXPECT_EQ(resolve(path("gone/two/b.wav")), b);
    EXPECT_EQ(titles.size(), 1);
}

// A cancel gives "" and remembers nothing. A pick is remembered even when the sample is not in it.
// The next question starts in the remembered folder, and a later cancel keeps it.
TEST_F(MissingSampleSearchTest, CancelRemembersNothingAndAPickIsRememberedEvenWithoutTheSample)
{
    folder("empty");
    answers.push_back(std::nullopt);
    EXPECT_EQ(resolve(path("gone/a.wav")), "");
    EXPECT_EQ(remembered(), "(none)");

    answers.push_back(path("empty"));
    EXPECT_EQ(resolve(path("gone/a.wav")), "");
    EXPECT_EQ(remembered(), path("empty"));

    // The next question starts in the folder picked last.
    answers.push_back(std::nullopt);
    EXPECT_EQ(resolve(path("gone/c.wav")), "");
    ASSERT_EQ(startFolders.size(), 3);
    EXPECT_EQ(startFolders[2], juce::File(path("empty")));
    EXPECT_EQ(remembered(), path("empty"));
}

// With nothing remembered, hat.wav is found under home/Music without asking. Once a folder is
// remembered the home folder is no longer searched, so the user is asked and cancels.
TEST_F(MissingSampleSearchTest, HomeFolderIsSearchedOnlyWhileNoFolderIsRemembered)
{
    const auto inHome = touch("home/Music/hat.wav");
    EXPECT_EQ(resolve(path("gone/hat.wav")), inHome);
    EXPECT_TRUE(titles.isEmpty());

    folder("picked");
    settings.setValue(MissingSampleSearch::missingFolderKey, path("picked"));
    answers.push_back(std::nullopt);
    EXPECT_EQ(resolve(path("gone/hat.wav")), "");
    EXPECT_EQ(titles.size(), 1);
}

// With HOME at "/", the search skips the home folder and asks at once, with an empty juce::File as
// the start folder.
TEST_F(MissingSampleSearchTest, RootIsNeverSearchedWhole)
{
    // A home folder at the root would mean a search of the whole disk: the
    // user is asked instead, with no start folder.
    setenv("HOME", "/", 1);
    answers.push_back(std::nullopt);
    EXPECT_EQ(resolve("/no-such-folder-here/x-missing-sample.wav"), "");
    ASSERT_EQ(startFolders.size(), 1);
    EXPECT_EQ(startFolders[0], juce::File());

    // A remembered root is split like any list and skipped the same way.
    settings.setValue(MissingSampleSearch::missingFolderKey, "/");
    answers.push_back(std::nullopt);
    EXPECT_EQ(resolve("/no-such-folder-here/x-missing-sample.wav"), "");
    EXPECT_EQ(startFolders.size(), 2);
}

// The worker must block until the open question is answered, and the answer must arrive as UTF-8.
TEST_F(MissingSampleSearchTest, WorkerWaitsForTheAnswerAndGetsItInUtf8)
{
    const auto found = touch("picked/Flügel C4.wav");
    std::atomic<bool> done { false };
    char answer[MissingSampleSearch::answerBufferSize];
    std::memset(answer, 0, sizeof(answer));
    std::thread worker([&]
    {
        search.locateMissingSample((path("gone") + "/Flügel C4.wav").toStdString(), answer);
        done = true;
    });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return pending != nullptr; }));
    // The question is open: the worker waits for it.
    MessageLoop::runUntil([] { return false; }, 50);
    EXPECT_FALSE(done.load());
    pending(path("picked"));
    worker.join();
    EXPECT_EQ(juce::String::fromUTF8(answer), found);
    EXPECT_EQ(remembered(), path("picked"));
}

// Each path is built to an exact byte length. With a prefix of P bytes, the name gets (length - P
// - 4) 'n's plus ".wav", so the full path is P + length - P - 4 + 4 = length. The stored sample
// path names base, so the file is found in a sub-folder of it. 511 bytes plus the terminating zero
// fit in the buffer. 512 bytes do not, so that answer is left empty.
TEST_F(MissingSampleSearchTest, AnswersOf512BytesOrMoreAreNotFound)
{
    // Found in a sub-folder of the expected folder, at the given length.
    for (const size_t length : { size_t(511), size_t(512) })
    {
        const std::string base = temp.path() + "/len" + std::to_string(length);
        const std::string prefix = base + "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
        // The prefix must leave room for at least one 'n' before ".wav".
        ASSERT_LT(prefix.size() + 5, length);
        const std::string name = std::string(length - prefix.size() - 4, 'n') + ".wav";
        // A single name stays within the common 255-byte limit for file names.
        ASSERT_LE(name.size(), 255u);
        std::filesystem::create_directories(prefix);
        // temp.write takes a path relative to the temporary root, so the root and its slash are
        // cut off.
        temp.write(prefix.substr(temp.path().size() + 1) + name, "", 0);
        ASSERT_EQ((prefix + name).size(), length);

        const std::string answer = locateFromWorker(juce::String::fromUTF8((base + "/" + name).c_str()));
        EXPECT_EQ(answer, length < 512 ? prefix + name : std::string()) << length;
    }
    // Both files are found by the folder search, so no question is asked.
    EXPECT_TRUE(titles.isEmpty());
}

// Cutting the lifeline while a question is open must release the waiting worker with an empty
// answer.
TEST_F(MissingSampleSearchTest, CuttingTheLifelineReleasesTheWaitingWorkerAndDropsTheLateAnswer)
{
    folder("picked");
    touch("picked/a.wav");
    std::atomic<bool> done { false };
    char answer[MissingSampleSearch::answerBufferSize] = {};
    std::thread worker([&]
    {
        search.locateMissingSample(path("gone/a.wav").toStdString(), answer);
        done = true;
    });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return pending != nullptr; }));
    lifeline.cut();
    worker.join();
    EXPECT_EQ(answer[0], 0);

    // The user answers after the owner began to close: nothing is kept.
    pending(path("picked"));
    EXPECT_EQ(remembered(), "(none)");

    // Later requests return at once.
    search.locateMissingSample(path("gone/a.wav").toStdString(), answer);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(titles.size(), 1);
}

// On the message thread the worker call searches the folders but never asks: a.wav is found in a
// sub-folder, b.wav gives an empty answer, and no question is recorded.
TEST_F(MissingSampleSearchTest, OnTheMessageThreadOnlyTheFoldersAreSearched)
{
    const auto moved = touch("lib/moved/a.wav");
    char answer[MissingSampleSearch::answerBufferSize] = {};
    search.locateMissingSample(path("lib/a.wav").toStdString(), answer);
    EXPECT_EQ(juce::String::fromUTF8(answer), moved);

    char none[MissingSampleSearch::answerBufferSize] = {};
    search.locateMissingSample(path("lib/b.wav").toStdString(), none);
    EXPECT_EQ(none[0], 0);
    EXPECT_TRUE(titles.isEmpty());
}

// The search object is destroyed while its question is still open. A later answer through the kept
// callback must not touch the store, and the completion callback did not run while the question
// was open.
TEST_F(MissingSampleSearchTest, AnswerArrivingAfterTheSearchIsGoneChangesNothing)
{
    folder("picked");
    juce::PropertySet store;
    MissingSampleSearch::FolderAnswer late;
    {
        MissingSampleSearch shortLived(lifeline, [&store] { return &store; });
        shortLived.setFolderChooser([&late](const juce::String&, const juce::File&,
                                            MissingSampleSearch::FolderAnswer answer) { late = std::move(answer); });
        bool called = false;
        shortLived.resolveMissingSample(path("gone/a.wav"), [&called](const juce::String&) { called = true; });
        ASSERT_NE(late, nullptr);
        EXPECT_FALSE(called);
    }
    late(path("picked"));
    EXPECT_FALSE(store.containsKey(MissingSampleSearch::missingFolderKey));
}

// The third argument is asked whether to stop. The first call returns false (looks becomes 1) and
// the second returns true (looks becomes 2). The search therefore ends after reading the top
// folder and returns "", although a/b/kick.wav exists.
TEST(MissingSampleSearchStop, SearchEndsWithWhatItFoundOnceAskedToStop)
{
    TempFolder temp;
    std::filesystem::create_directories(temp.path() + "/a/b");
    std::ofstream(temp.path() + "/a/b/kick.wav") << "x";
    const juce::String root = juce::String::fromUTF8(temp.path().c_str());
    EXPECT_EQ(MissingSampleSearch::findInFolders(root, "kick.wav"), root + "/a/b/kick.wav");
    int looks = 0;
    EXPECT_EQ(MissingSampleSearch::findInFolders(root, "kick.wav", [&looks] { return ++looks > 1; }), "");
    EXPECT_EQ(looks, 2);  // the top folder was read, then the search ended
}
