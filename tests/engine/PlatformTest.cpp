#include "BinaryFile.h"
#include "CountingSemaphore.h"
#include "PathNames.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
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
