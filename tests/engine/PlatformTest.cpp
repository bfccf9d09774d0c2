#include "BinaryFile.h"
#include "CountingSemaphore.h"
#include "PathNames.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <string>

TEST(CountingSemaphore, ReleasePastTheMaximumIsRefused)
{
    CountingSemaphore s(0, 3);
    EXPECT_TRUE(s.release(2));
    EXPECT_FALSE(s.release(2));
    EXPECT_EQ(2, s.getCount());
    EXPECT_TRUE(s.release(1));
    EXPECT_FALSE(s.release(1));
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_EQ(2, s.getCount());
    CountingSemaphore empty(0, 999);
    EXPECT_FALSE(empty.waitFor(1));
}

// Releases from several threads against one waiter: every release granted is
// taken once, none beyond the maximum is granted, and the waiter wakes for each.
TEST(CountingSemaphore, ReleasesFromManyThreadsAreEachTakenOnce)
{
    constexpr int releasers = 4;
    constexpr int each = 2000;
    CountingSemaphore s(0, 7);
    std::atomic<int> granted { 0 };
    std::atomic<bool> overMaximum { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < releasers; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < each;)
            {
                if (s.release(1))
                {
                    granted.fetch_add(1);
                    ++i;
                }
                else
                    std::this_thread::yield();
                if (s.getCount() > 7)
                    overMaximum = true;
            }
        });
    for (int taken = 0; taken < releasers * each; ++taken)
        s.wait();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(granted.load(), releasers * each);
    EXPECT_FALSE(overMaximum.load());
    EXPECT_EQ(s.getCount(), 0);
    EXPECT_FALSE(s.waitFor(0));
}

TEST(PathNames, SeparatorsAndAbsoluteNames)
{
    struct Case { const char* folder; const char* name; const char* resolved; bool absolute; };
    const Case cases[] = {
        { "/lib/inst", "Samples\\kick.wav", "/lib/inst/Samples/kick.wav", false },
        { "/lib/inst", "..\\shared/snare.wav", "/lib/shared/snare.wav", false },
        { "/lib/inst", "/abs/x.wav", "/abs/x.wav", true },
        { "/lib/inst", "\\abs\\x.wav", "/abs/x.wav", true },
        { "/lib/inst", "C:\\Samples\\x.wav", "C:/Samples/x.wav", true },
        { "/lib/inst", ".\\a\\.\\b.wav", "/lib/inst/a/b.wav", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.absolute, PathNames::isAbsolute(c.name)) << c.name;
        EXPECT_EQ(c.resolved, PathNames::resolve(c.folder, c.name)) << c.name;
    }
    EXPECT_EQ("kick.wav", PathNames::fileName("a\\b/kick.wav"));
    EXPECT_EQ("a\\b", PathNames::parentFolder("a\\b/kick.wav"));
}

TEST(BinaryFile, LongPathsAndNonRegularFilesDoNotOpen)
{
    EXPECT_FALSE(BinaryFile().open("/" + std::string(300, 'a')));
    EXPECT_FALSE(BinaryFile().open("/tmp"));
    EXPECT_FALSE(BinaryFile().open(""));
    EXPECT_EQ(2u, BinaryFile::utf16Length("\xF0\x9F\x8E\xB5"));
}

TEST(BinaryFile, FifoAndDeviceAreRefusedWithoutWaiting)
{
    // Opening a FIFO for reading waits for a writer unless it does not block:
    // with no writer ever coming, a blocking open would hang here.
    TempFolder folder;
    const std::string fifo = folder.file("pipe.wav");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_FALSE(BinaryFile().open(fifo));
    EXPECT_FALSE(BinaryFile().open("/dev/zero"));

    const std::string regular = folder.write("plain.bin", "abc", 3);
    BinaryFile file;
    ASSERT_TRUE(file.open(regular));
    char bytes[3] = {};
    EXPECT_EQ(3u, file.read(bytes, 3));
    EXPECT_EQ('c', bytes[2]);
}
