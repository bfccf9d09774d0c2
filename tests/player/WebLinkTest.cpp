/*
 * Tests that WebLink hands only http and https addresses to a browser launcher, and that launching
 * goes through no shell. The first test passes its own launcher as a lambda and records what
 * reaches it, including that refused text never does. The second puts an executable script named
 * xdg-open first on PATH and reads back the arguments it received. It then checks that no child
 * process is left and that a missing program is reported.
 */
#include "BrowserLauncher.h"
#include "Polling.h"
#include "TempFolder.h"
#include "ThisProcess.h"
#include "WebLink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

TEST(WebLink, OnlyPlainWebAddressesReachTheLauncher)
{
    struct Case
    {
        juce::String text;
        juce::String opened;  // empty: refused
    };
    const juce::String bell = juce::String::charToString(juce::juce_wchar(7));
    const juce::String c1 = juce::String::charToString(juce::juce_wchar(0x85));
    // Blanks around the text are trimmed. The scheme, in any letter case, must be http or https,
    // followed by "//" and at least one more character. Shell characters and non-ASCII letters
    // pass unchanged, but any control character, including tab, newline, DEL and the C1 range,
    // refuses the address.
    const std::vector<Case> cases = {
        { "http://example.com", "http://example.com" },
        { "https://example.com/a?b=c&d=e#f", "https://example.com/a?b=c&d=e#f" },
        { "HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM" },
        { "  http://example.com/  ", "http://example.com/" },
        { "http://host/$(touch x);`id`|cat", "http://host/$(touch x);`id`|cat" },
        { "https://exämple.com", "https://exämple.com" },
        { "", "" },
        { "   ", "" },
        { "http://", "" },
        { "https://", "" },
        { "example.com", "" },
        { "www.example.com", "" },
        { "ftp://example.com", "" },
        { "file:///etc/passwd", "" },
        { "/usr/bin/xterm", "" },
        { "xterm", "" },
        { "javascript:alert(1)", "" },
        { "mailto:a@b.c", "" },
        { "-http://example.com", "" },
        { " http:/example.com", "" },
        { "http://exa\nmple.com", "" },
        { "http://example.com/\r\nX: y", "" },
        { "http://exa\tmple.com", "" },
        { "http://example.com/" + bell, "" },
        { "http://example.com/" + juce::String::charToString(juce::juce_wchar(0x7F)), "" },
        { "http://example.com/" + c1, "" },
    };
    for (const auto& c : cases)
    {
        std::vector<juce::String> launched;
        // The launcher records each address and reports success. For a refused text it must not be
        // called at all.
        const bool started = WebLink::open(c.text, [&](const juce::String& address) {
            launched.push_back(address);
            return true;
        });
        if (c.opened.isEmpty())
        {
            EXPECT_FALSE(started) << c.text;
            EXPECT_TRUE(launched.empty()) << c.text;
        }
        else
        {
            EXPECT_TRUE(started) << c.text;
            ASSERT_EQ(launched.size(), 1u) << c.text;
            EXPECT_EQ(launched[0], c.opened);
        }
        // openableAddress must agree with open: the trimmed address, or empty when refused.
        EXPECT_EQ(WebLink::openableAddress(c.text), c.opened) << c.text;
    }

    // A launcher that could not start reports it.
    EXPECT_FALSE(WebLink::open("http://example.com", [](const juce::String&) { return false; }));
}

TEST(WebLink, TheBrowserGetsTheAddressAsOneArgumentWithoutAShell)
{
    TempFolder folder;
    const std::string record = folder.file("arguments.txt");
    const std::string marker = folder.file("shell-ran");
    // A stand-in for xdg-open on PATH that records its arguments, one a line.
    const std::string program = folder.file("bin/xdg-open");
    {
        std::ofstream script(program);
        // The script writes the argument count, then each argument, to a temporary file and
        // renames it. The record therefore appears only when complete, and polling never reads
        // half of it.
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$#\" > '" << record << ".tmp'\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << ".tmp'; done\n"
               << "mv '" << record << ".tmp' '" << record << "'\n";
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // The folder's bin goes first on PATH so its script is found. PATH is restored right after
    // open, before any assertion can end the test.
    setenv("PATH", (folder.path() + "/bin:" + savedPath).c_str(), 1);

    // The address holds a space, ';', '&' and $(...). Any shell reading it would split it or
    // create the marker file.
    const juce::String address = "http://example.com/a b;touch " + juce::String(marker) + "&$(touch " + juce::String(marker) + ")";
    const bool started = WebLink::open(address);
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started);

    ASSERT_TRUE(Polling::until([&] { return juce::File(record).existsAsFile(); }));
    juce::StringArray lines;
    juce::File(record).readLines(lines);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "1") << "the address is one argument";
    EXPECT_EQ(lines[1], address);
    EXPECT_FALSE(juce::File(marker).exists()) << "no shell read the address";

    // No child is left to reap: the program is not this process's child.
    EXPECT_TRUE(Polling::until([] { return !ThisProcess::hasChild(); }));

    // A program that does not exist is reported.
    EXPECT_FALSE(BrowserLauncher::open(folder.file("bin/no-such-program"), "http://example.com"));
}
