// Feeds arbitrary bytes to the skin reader. The first byte chooses what the
// rest is: 's' a skin text built into a player (pictures, controls,
// attributes, a paint), 'p' the bytes of a picture file (decoded alone and as
// an instrument background), 'b' the dotted base-64 text of a skin picture.
// Anything else is tried as all three. Any crash, hang or sanitizer report is
// a fault.
#include "CPlayerGUI.h"
#include "GroupSelector.h"
#include "MInstrument.h"
#include "SkinPicture.h"
#include "SkinText.h"
#include "SkinXmlCheck.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Player
{
    juce::ScopedJuceInitialiser_GUI juce;
    MInstrument engine;
    CPlayerGUI player { &engine, nullptr };
    Player()
    {
        player.setAlertHandler([](const juce::String&, const juce::String&) {});
    }

    // Builds and paints (a corner: the player may be 8192 pixels a side).
    void build()
    {
        player.buildFromSkin();
        juce::Image corner(juce::Image::ARGB, 64, 64, true);
        juce::Graphics g(corner);
        player.paintEntireComponent(g, true);
    }
};

// Kept to the end of the process: shutting the framework down from a static
// destructor runs after other statics it still uses are gone.
Player& player()
{
    static Player* instance = new Player;
    return *instance;
}

void pictureBytes(const uint8_t* data, size_t size)
{
    int w = 0, h = 0;
    if (SkinPicture::readDeclaredSize(data, size, w, h) && ! SkinPicture::isAcceptableSize(w, h)
        && SkinPicture::decode(data, size).isValid())
        std::abort();
    const auto image = SkinPicture::decode(data, size);
    if (image.isValid() && ! SkinPicture::isAcceptableSize(image.getWidth(), image.getHeight()))
        std::abort();
}

void background(const uint8_t* data, size_t size)
{
    auto& p = player();
    p.engine.setBackgroundImage(std::vector<uint8_t>(data, data + size));
    p.engine.setSkin("<player width=\"40\" height=\"30\"/>");
    p.build();
}

void base64Text(const uint8_t* data, size_t size)
{
    const auto text = SkinText::fromBytes(reinterpret_cast<const char*>(data), size);
    juce::MemoryBlock bytes;
    if (SkinPicture::decodeBase64(text, bytes))
        pictureBytes(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
    else if (bytes.getSize() != 0)
        std::abort();
}

void attributes(const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto value = element.getAttributeValue(i);
        SkinText::readInt(value);
        SkinText::readHexColour(value);
        SkinText::controlIdValue(value);
        int low = 0, high = 0;
        SkinText::readIntPair(value, low, high);
        SkinText::doubleAttribute(element, element.getAttributeName(i), 12.0);
        GroupSelector::parse(value).lowestSelectedBelow(64);
    }
}

// The pure readers on their own, then the whole build.
void skinText(const uint8_t* data, size_t size)
{
    auto& p = player();
    p.engine.setBackgroundImage({});
    p.engine.setSkin(std::string(reinterpret_cast<const char*>(data), size));
    p.build();

    const auto* bytes = reinterpret_cast<const char*>(data);
    juce::String reason;
    const auto text = SkinText::fromBytes(bytes, size);
    if (! SkinXmlCheck::isSafe(text, reason))
        return;
    juce::XmlDocument document(text);
    document.setEmptyTextElementsIgnored(true);
    const auto root = document.getDocumentElement();
    if (root == nullptr)
        return;
    for (auto* child : root->getChildIterator())
    {
        attributes(*child);
        if (child->hasTagNameIgnoringNamespace("Images") || child->getTagName().equalsIgnoreCase("images"))
            for (auto* picture : child->getChildIterator())
                if (picture->isTextElement() == false)
                {
                    juce::MemoryBlock pictureData;
                    if (SkinPicture::decodeBase64(picture->getAllSubText(), pictureData))
                        SkinPicture::decode(pictureData.getData(), pictureData.getSize());
                }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode == 's' || mode == 'p' || mode == 'b')
    {
        (mode == 's' ? skinText : mode == 'p' ? pictureBytes : base64Text)(data, size);
        if (mode == 'p')
            background(data, size);
        return 0;
    }
    skinText(data, size);
    pictureBytes(data, size);
    base64Text(data, size);
    return 0;
}
