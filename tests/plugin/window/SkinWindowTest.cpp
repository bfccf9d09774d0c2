// Skins through the VST3 wrapper's own path, in real X windows through our
// host: skins the player refuses, skins that change the editor's size, the
// loading overlay over a transparent instrument colour, and the cost of
// meters without pictures.
//
// The wrapper builds the editor on the host's thread while it holds the
// message manager's lock, so whatever the editor's constructor shows must not
// wait for the message thread. Each host run here ends under a time limit of
// its own: a hang shows as that limit's exit code, not as a stuck test.
#include "DemoInstrument.h"
#include "InstrumentWriter.h"
#include "window/WindowTest.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
class SkinWindowTest : public WindowTest
{
protected:
    // The display is large, so that alerts (centred on it) never cover the
    // editor at its top left corner.
    SkinWindowTest() : WindowTest("2560x1600x24", { "--editor" }) {}

    void SetUp() override
    {
        WindowTest::SetUp();
        folder = juce::File(home.path()).getChildFile("skins");
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(TestHome::useInstrumentFolder(folder.getFullPathName().toStdString()));
    }

    // A playable instrument (the demo's sounds, embedded) with the skin and,
    // when given, a background picture and instrument colour of one colour;
    // the programs follow the file names' order.
    static InstrumentWriter::Instrument skinned(const std::string& skin, juce::uint32 backgroundRgb = 0)
    {
        auto in = DemoInstrument::make(true);
        in.skin = skin;
        in.image.clear();
        if (backgroundRgb != 0)
        {
            // The colour under the picture too, so that its stretched edges
            // blend into the same colour.
            in.settings.colour = 0xFF000000u | backgroundRgb;
            juce::Image picture(juce::Image::RGB, 8, 8, false);
            picture.clear(picture.getBounds(), juce::Colour(0xFF000000u | backgroundRgb));
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream(picture, png);
            const auto* bytes = static_cast<const uint8_t*>(png.getData());
            in.image.assign(bytes, bytes + png.getDataSize());
        }
        return in;
    }

    bool write(const juce::String& fileName, const InstrumentWriter::Instrument& in) const
    {
        return InstrumentWriter::write(folder.getChildFile(fileName).getFullPathName().toStdString(), in, true);
    }

    // Every value of a key, in the order of the output's lines.
    static std::vector<std::string> all(const std::string& output, const std::string& key)
    {
        std::vector<std::string> found;
        const std::string prefix = key + ": ";
        for (size_t at = 0; (at = output.find(prefix, at)) != std::string::npos; at += prefix.size())
            if (at == 0 || output[at - 1] == '\n')
                found.push_back(output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size()));
        return found;
    }

    juce::File folder;
};

struct Refusal
{
    const char* name;
    std::string skin;
    const char* title;
};

std::string manyAttributeNames()
{
    std::string skin = "<player><label";
    for (int i = 0; i <= 4096; ++i)
        skin += " a" + std::to_string(i) + "=\"\"";
    return skin + "/></player>";
}

std::string deepNesting()
{
    std::string skin = "<player>";
    for (int i = 0; i < 40; ++i)
        skin += "<a>";
    for (int i = 0; i < 40; ++i)
        skin += "</a>";
    return skin + "</player>";
}

// Every refusal the player can give: the checks before the parser, the
// parser's own errors and a root of another name.
const std::vector<Refusal>& refusals()
{
    static const std::vector<Refusal> cases {
        { "empty", "", "Layout XML Format Error" },
        { "wrong root", "<skin width=\"300\"/>", "Parnavel" },
        { "unclosed", "<player width=\"300\"><label x=\"1\">", "Layout XML Format Error" },
        { "document type", "<!DOCTYPE player><player/>", "Layout XML Format Error" },
        { "entity", "<player><!ENTITY e \"x\"></player>", "Layout XML Format Error" },
        { "loose ampersand", "<player><label 8=\"a & b\"/></player>", "Layout XML Format Error" },
        { "deep nesting", deepNesting(), "Layout XML Format Error" },
        { "instruction inside", "<player><?pi x?>text</player>", "Layout XML Format Error" },
        { "attribute names", manyAttributeNames(), "Layout XML Format Error" },
    };
    return cases;
}
} // namespace

// Each instrument is loaded while the editor is closed, then the editor opens
// on it: the wrapper's path builds the player while the host holds the
// message manager's lock. The alert shows once the editor is up, a click on
// the editor and Return reach the host (Return closes the alert), and the
// next case goes on.
TEST_F(SkinWindowTest, EverySkinThePlayerRefusesShowsItsAlertAndTheHostGoesOn)
{
    const auto& cases = refusals();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        auto in = skinned(cases[i].skin);
        in.name = std::to_string(10 + i) + " " + cases[i].name;
        ASSERT_TRUE(write(juce::String(10 + i) + " " + cases[i].name + ".vrx", in));
    }
    const juce::File shots = screenshot("host_refused_skins");
    shots.deleteRecursively();

    // The first instrument loads at start; the editor first opens on it.
    juce::StringArray arguments;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const juce::String name = juce::String(10 + i) + " " + cases[i].name;
        if (i > 0)
            arguments.addArray({ "--close", "--pick", juce::String(i), "--wait", "1200", "--open" });
        arguments.addArray({ "--wait", "600", "--windows", shots.getChildFile(name).getFullPathName(), "--screenshot",
                             shots.getChildFile(name + ".png").getFullPathName(), "--click", "300,100", "--key",
                             "Return", "--wait", "300", "--windows", shots.getChildFile(name + " closed").getFullPathName() });
    }
    const juce::File shot = shots.getChildFile("10 empty.png");
    std::string output;
    auto values = runInWindow(arguments, output, 100);
    ASSERT_EQ(values["exit code"], "0") << "124: the host hung\n" << output;

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const juce::String name = juce::String(10 + i) + " " + cases[i].name;
        EXPECT_TRUE(shots.getChildFile(name).getChildFile("window-0.png").existsAsFile()) << output;
        EXPECT_FALSE(shots.getChildFile(name).getChildFile("window-1.png").existsAsFile()) << "one alert\n" << output;
        EXPECT_FALSE(shots.getChildFile(name + " closed").getChildFile("window-0.png").existsAsFile())
            << "Return closes the alert\n" << output;
    }
    // The editor keeps the size it opens with (the player shows the
    // instrument's background over its colour) instead of shrinking to the
    // size of a player never built, none.
    const auto sizes = all(output, "editor size");
    ASSERT_GE(sizes.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sizes[i], "600 x 250") << cases[i].name;
    const juce::Image image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 600);
    // One alert per case, each titled as the refusal says.
    std::vector<std::string> titles;
    for (const auto& line : all(output, "window 0"))
        titles.push_back(line.substr(0, line.find(" | ")));
    ASSERT_EQ(titles.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(titles[i], cases[i].title) << cases[i].name;
}

// The editor opened and closed many times while an instrument with a refused
// skin loads: its first samples are missing, so the load waits for the user
// to point at their folder and stays running meanwhile. Editors built then
// show the overlay; Escape, typed into the question three times, lets the
// load go on without those samples while the editor keeps closing and
// opening, so that editors are built just before, while and after the load
// ends. Each alert goes with its editor: the editor left open shows one, and
// the host goes on.
TEST_F(SkinWindowTest, OpeningAndClosingTheEditorWhileARefusedSkinLoadsShowsOneAlert)
{
    ASSERT_TRUE(write("10 first.vrx", skinned("<player width=\"300\" height=\"120\"/>", 0x406080)));
    auto in = skinned("<player><label>");
    for (auto& zone : in.groups.front().zones)
        zone.sampleName = "gone/nowhere_" + std::to_string(&zone - in.groups.front().zones.data()) + ".wav";
    ASSERT_TRUE(InstrumentWriter::write(folder.getChildFile("20 refused.vrx").getFullPathName().toStdString(), in, false));

    const juce::File shots = screenshot("host_refused_skin_cycles");
    shots.deleteRecursively();
    juce::StringArray arguments { "--settle", "1000", "--program", "1", "--editor-cycles", "20", "--wait", "500",
                                  "--windows", shots.getChildFile("asking").getFullPathName() };
    for (int i = 0; i < 3; ++i)
        arguments.addArray({ "--key", "Escape", "--close", "--open" });
    for (int i = 0; i < 6; ++i)
        arguments.addArray({ "--close", "--open" });
    arguments.addArray({ "--wait", "800", "--windows", shots.getChildFile("open").getFullPathName(), "--screenshot",
                         shots.getChildFile("editor.png").getFullPathName(), "--click", "20,20", "--key", "Return",
                         "--wait", "300", "--windows", shots.getChildFile("closed").getFullPathName() });
    std::string output;
    // A desktop's display: the question is asked only where a window manager
    // would show it.
    auto values = runInWindow(arguments, output, 80, WindowManager::with);
    if (values["exit code"] == "125")
        GTEST_SKIP() << "no window manager could be started (tools/install-deps.sh installs openbox)";
    ASSERT_EQ(values["exit code"], "0") << "124: the host hung\n" << output;
    EXPECT_EQ(values["editor cycles"], "20");
    // Still loading while the editor came and went: the load asked.
    EXPECT_NE(output.find("window 0: Locate Sample Folder for nowhere_0.wav"), std::string::npos) << output;
    const auto titles = all(output, "window 0");
    ASSERT_EQ(titles.size(), 2u) << output;
    EXPECT_EQ(titles[1].substr(0, titles[1].find(" | ")), "Layout XML Format Error") << output;
    EXPECT_FALSE(shots.getChildFile("open").getChildFile("window-1.png").existsAsFile()) << "one alert\n" << output;
    EXPECT_FALSE(shots.getChildFile("closed").getChildFile("window-0.png").existsAsFile()) << output;
}

// A skin of another size replaces one of 593 x 242, wider and shorter, then
// back, then wider and much shorter: the editor's new area shows the new
// player (its one-colour background), never the black of a part not painted.
TEST_F(SkinWindowTest, ANewSkinOfAnotherSizeIsPaintedWhole)
{
    struct Size
    {
        int width, height;
    };
    const std::vector<Size> sizes { { 593, 242 }, { 700, 200 }, { 650, 100 } };
    const juce::uint32 rgb = 0x3070B0;
    for (size_t i = 0; i < sizes.size(); ++i)
        ASSERT_TRUE(write(juce::String(10 + i) + ".vrx",
                          skinned("<player width=\"" + std::to_string(sizes[i].width) + "\" height=\""
                                      + std::to_string(sizes[i].height) + "\"/>",
                                  rgb)));
    // 593 x 242 (at start), 700 x 200, 593 x 242, 650 x 100.
    const std::vector<int> order { 1, 0, 2 };
    const juce::File shots = screenshot("host_skin_sizes");
    shots.deleteRecursively();
    shots.createDirectory();
    juce::StringArray arguments { "--wait", "300", "--screenshot", shots.getChildFile("0.png").getFullPathName() };
    for (size_t step = 0; step < order.size(); ++step)
        arguments.addArray({ "--pick", juce::String(order[step]), "--wait", "1200", "--screenshot",
                             shots.getChildFile(juce::String(step + 1) + ".png").getFullPathName() });
    std::string output;
    auto values = runInWindow(arguments, output);
    ASSERT_EQ(values["exit code"], "0") << output;

    Size previous = sizes[0];
    for (size_t step = 0; step <= order.size(); ++step)
    {
        const Size size = step == 0 ? sizes[0] : sizes[size_t(order[step - 1])];
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const juce::Image image = juce::ImageFileFormat::loadFrom(shots.getChildFile(juce::String(step) + ".png"));
        ASSERT_TRUE(image.isValid());
        ASSERT_EQ(image.getWidth(), size.width);
        ASSERT_EQ(image.getHeight(), size.height);
        // Every pixel: the new area first of all, and the rest as well (the
        // stretched picture's last column may round one step off).
        const juce::Colour expected(0xFF000000u | rgb);
        auto isOff = [&expected](juce::Colour c) {
            return std::abs(c.getRed() - expected.getRed()) > 4 || std::abs(c.getGreen() - expected.getGreen()) > 4
                   || std::abs(c.getBlue() - expected.getBlue()) > 4;
        };
        int wrong = 0, wrongInNewArea = 0;
        juce::String first;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (const auto pixel = image.getPixelAt(x, y); isOff(pixel))
                {
                    if (wrong++ == 0)
                        first << x << "," << y << ": " << pixel.toDisplayString(false);
                    wrongInNewArea += x >= previous.width || y >= previous.height ? 1 : 0;
                }
        EXPECT_EQ(wrongInNewArea, 0) << first;
        EXPECT_EQ(wrong, 0) << first;
        previous = size;
    }
}

// An instrument colour whose alpha is 0 (the record's default): the overlay
// paints the player's opaque base under it, so nothing of the old player
// shows through and the text stands out.
TEST_F(SkinWindowTest, TheOverlayIsOpaqueOverATransparentInstrumentColour)
{
    ASSERT_TRUE(write("10 first.vrx", skinned("<player width=\"600\" height=\"250\"/>", 0xF0F0F0)));
    // Its samples are missing: its load waits for the user to point at a
    // folder, long enough for the overlay to show.
    auto in = skinned("<player/>");
    in.settings.colour = 0x00FF2020u;
    in.samples.clear();
    for (auto& group : in.groups)
        for (auto& zone : group.zones)
            zone.sampleName = "gone/nowhere_" + std::to_string(&zone - group.zones.data()) + ".wav";
    ASSERT_TRUE(InstrumentWriter::write(folder.getChildFile("20 missing.vrx").getFullPathName().toStdString(), in, false));

    std::string output;
    const juce::File shot = screenshot("host_overlay_transparent_colour.png");
    auto values = runInWindow({ "--pick", "1", "--wait", "1600", "--screenshot", shot.getFullPathName(), "--key",
                                "Escape", "--wait", "500", "--key", "Escape", "--wait", "500", "--key", "Escape",
                                "--wait", "500" },
                              output, 90, WindowManager::with);
    if (values["exit code"] == "125")
        GTEST_SKIP() << "no window manager could be started (tools/install-deps.sh installs openbox)";
    ASSERT_EQ(values["exit code"], "0") << output;
    const juce::Image image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), 600);
    ASSERT_EQ(image.getHeight(), 250);
    // Black wherever the overlay's widgets are not, where the old player was
    // nearly white.
    for (const auto& at : { juce::Point<int>(5, 5), juce::Point<int>(594, 5), juce::Point<int>(5, 244),
                            juce::Point<int>(594, 244), juce::Point<int>(100, 60) })
        EXPECT_EQ(image.getPixelAt(at.x, at.y).getARGB() & 0xFFFFFFu, 0u) << at.toString();
    // "Please wait..." in light text on it: label at (0, 122, 600, 50).
    int light = 0;
    for (int y = 122; y < 172; ++y)
        for (int x = 0; x < 600; ++x)
            light += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(light, 50) << output;
}

// Meters without pictures share one decoded built-in strip: an editor of 200
// opens about as fast as an editor of one knob.
TEST_F(SkinWindowTest, AnEditorOfTwoHundredMetersWithoutPicturesOpensAsFastAsOneOfAKnob)
{
    ASSERT_TRUE(write("10 knob.vrx", skinned("<player width=\"300\" height=\"120\"><knob x=\"10\" y=\"10\" 2=\"1\"/></player>")));
    std::string meters = "<player width=\"1600\" height=\"1300\">";
    for (int i = 0; i < 200; ++i)
        meters += "<vu x=\"" + std::to_string(i % 16 * 100) + "\" y=\"" + std::to_string(i / 16 * 100)
                  + "\" width=\"100\" height=\"100\" 2=\"33\"/>";
    ASSERT_TRUE(write("20 meters.vrx", skinned(meters + "</player>")));

    // The knob's editor a second time (the first opening pays for fonts and
    // the like), then the meters' editor.
    const juce::File shot = screenshot("host_two_hundred_meters.png");
    std::string output;
    auto values = runInWindow({ "--close", "--open", "--close", "--pick", "1", "--wait", "1500", "--open", "--wait",
                                "500", "--screenshot", shot.getFullPathName() },
                              output);
    ASSERT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["editor size"], "1600 x 1300");
    const auto opened = all(output, "editor open ms");
    ASSERT_EQ(opened.size(), 3u) << output;
    const double knob = std::atof(opened[1].c_str());
    const double vu = std::atof(opened[2].c_str());
    std::printf("editor open: one knob %.1f ms, 200 VU meters %.1f ms, ratio %.2f\n", knob, vu, vu / juce::jmax(1.0, knob));
    EXPECT_LT(vu - knob, 2000.0) << output;
}
