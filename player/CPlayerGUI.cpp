/*
 * Builds the player's controls from the instrument's skin XML, and paints its colour and
 * background. buildFromSkin copies the skin, the background bytes and the colour out of the
 * engine, checks and parses the XML, and sizes the player from the root. It then decodes the
 * Images pictures into images and imageIds, and creates one control per other element through
 * createControl and the apply… steps. Each control is owned by a per-kind vector, with raw
 * pointers in controls, and each build removes children and clears all of them first. Pictures are
 * matched by the number in attribute "1". Built-in pictures stand in when one is missing, and
 * every picture is charged to a per-build pixel budget.
 */
#include "CPlayerGUI.h"
#include "BuiltInPictures.h"
#include "CPlayerControlListener.h"
#include "GroupSelector.h"
#include "ShownColour.h"
#include "MInstrument.h"
#include "control/EngineControl.h"
#include "SkinPicture.h"
#include "SkinText.h"
#include "SkinXmlCheck.h"
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace
{
// Tags match case-insensitively, so "Knob" and "knob" both create a knob.
bool is(const juce::XmlElement& element, const char* tag)
{
    return element.getTagName().equalsIgnoreCase(tag);
}

int clampCoordinate(int value)
{
    // Example: with maxCoordinate 10000, an x of -20000 becomes -10000.
    return juce::jlimit(-CPlayerGUI::maxCoordinate, CPlayerGUI::maxCoordinate, value);
}

// Present and not empty.
bool hasValue(const juce::XmlElement& element, juce::StringRef name)
{
    return element.getStringAttribute(name).isNotEmpty();
}

// Item lists chosen by the integer control id from attribute "2". Any other id leaves the box with
// no items.
juce::StringArray comboItems(int controlId)
{
    switch (controlId)
    {
        case 1: return { "Low", "Mid", "High" };
        case 2: return { "Normal", "Weak", "Strong" };
        case 3: return { "Poly", "Mono", "Legato" };
        case 4: return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5: return { "None", "Pitch", "Expression", "Pan" };
        case 6: return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7: return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        // The buses are listed as "1" to "16".
        case 102:
        {
            juce::StringArray buses;
            for (int i = 1; i <= 16; ++i)
                buses.add(juce::String(i));
            return buses;
        }
        case 200:
        case 201:
            return { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/2 Triplet (1/3)",
                     "1/4 Triplet (1/6)", "1/8 Triplet (1/12)", "1/16 Triplet (1/24)", "1/32 Triplet (1/48)",
                     "1/64 Triplet (1/96)" };
        default: return {};
    }
}
} // namespace

const std::vector<int>& CPlayerGUI::skinColourIds()
{
    // Each colour attribute is named by the decimal form of its id plus 100 (see
    // applyColourAttributes). The list is built once, on first call.
    static const std::vector<int> ids {
        juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::TextButton::buttonColourId,
        juce::TextButton::buttonOnColourId,
        juce::Label::textColourId,
        juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::blackNoteColourId,
        juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId,
        juce::MidiKeyboardComponent::keySeparatorLineColourId,
        juce::ComboBox::textColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::buttonColourId,
        juce::ComboBox::arrowColourId,
        juce::ComboBox::backgroundColourId,
    };
    return ids;
}

CPlayerGUI::CPlayerGUI(MInstrument* engine, CPlayerControlListener* owner)
    : instrument(engine), editor(owner)
{
    // The editor hears every note of the shared keyboard state, which all keyboards of the player
    // drive.
    if (editor != nullptr)
        keyboardState.addListener(editor);
    // Read only when it can be had at once (not during a load): the first
    // build reads it again.
    if (instrument != nullptr)
        instrument->getControl().tryRead([this](const EngineSnapshot& snapshot, const MInstrument&)
                                         { colour = snapshot.settings.colour; });
    // Opaque is honest because paint fills every pixel with black first.
    setOpaque(true);
}

CPlayerGUI::~CPlayerGUI()
{
    // Children are detached before clearControls destroys them, so the component never lists
    // destroyed controls.
    removeAllChildren();
    clearControls();
    if (editor != nullptr)
        keyboardState.removeListener(editor);
}

void CPlayerGUI::alert(const juce::String& title, const juce::String& message)
{
    // An installed handler takes the alert, and otherwise it is queued on alerts.
    if (alertHandler)
        alertHandler(title, message);
    else
        alerts.post(title, message);
}

void CPlayerGUI::clearControls()
{
    // The raw pointers go first, before the owners they point into are destroyed. images and
    // imageIds are cleared together because they are parallel arrays.
    controls.clear();
    images.clear();
    imageIds.clear();
    keyboards.clear();
    labels.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
}

juce::Image CPlayerGUI::findImage(int id) const
{
    // The first picture with the id wins if ids repeat. No match gives an invalid image.
    for (size_t i = 0; i < images.size(); ++i)
        if (imageIds[i] == id)
            return images[i];
    return {};
}

void CPlayerGUI::removeUnusedImages()
{
    std::unordered_set<int> used;
    // Only knobs, buttons, meters and faders record a picture id under "1". Labels, keyboards and
    // combo boxes never keep a picture alive.
    auto collect = [&used](const auto& list) {
        for (const auto& control : list)
            if (const auto* value = control->getProperties().getVarPointer("1"))
                used.insert(SkinText::readInt(value->toString()));
    };
    collect(knobs);
    collect(buttons);
    collect(meters);
    collect(faders);
    // Compacts in place, keeping order. For example, ids [3, 5, 7], with 5 and 7 in use, become
    // [5, 7].
    size_t kept = 0;
    for (size_t i = 0; i < images.size(); ++i)
    {
        if (used.count(imageIds[i]) == 0)
            continue;
        images[kept] = images[i];
        imageIds[kept] = imageIds[i];
        ++kept;
    }
    images.resize(kept);
    imageIds.resize(kept);
}

void CPlayerGUI::buildFromSkin()
{
    // Copied under the engine's owner lock, which a load holds while it
    // rewrites them. A load that started just now rebuilds the player when
    // it ends: the player stays as it is until then.
    std::string skin;
    juce::MemoryBlock backgroundBytes;
    // If the engine can't be read, the build returns before any child or picture is touched.
    if (instrument != nullptr
        && !instrument->getControl().read([&](const EngineSnapshot& snapshot, const MInstrument& structure) {
               skin = structure.getSkin();
               if (structure.getBackgroundImageLength() > 0 && structure.getBackgroundImage() != nullptr)
                   backgroundBytes.append(structure.getBackgroundImage(),
                                          size_t(structure.getBackgroundImageLength()));
               colour = snapshot.settings.colour;
           }))
        return;

    // Walks backwards so removal doesn't shift the indices still to come.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent(i);
    clearControls();
    // A fresh budget, and built-ins forgotten, so each build decodes and charges them anew.
    pixelBudget = maxPicturePixels;
    builtIns = {};
    builtInsTried = {};

    // The background is never charged to the pixel budget.
    background = backgroundBytes.getSize() > 0 ? SkinPicture::decode(backgroundBytes.getData(), backgroundBytes.getSize())
                                               : BuiltInPictures::background();

    // strlen stops at the first 0 byte, so anything after one in the skin is ignored.
    const size_t skinLength = std::strlen(skin.c_str());
    juce::String refusal;
    std::unique_ptr<juce::XmlElement> root;
    // The check runs on the raw bytes before any parse, and a refusal leaves the player empty but
    // repainted.
    if (! SkinXmlCheck::isSafe(skin.data(), skinLength, refusal))
    {
        alert("Layout XML Format Error", refusal);
        repaint();
        return;
    }
    juce::XmlDocument document(SkinText::fromBytes(skin.data(), skinLength));
    // Whitespace-only text between tags produces no text children.
    document.setEmptyTextElementsIgnored(true);
    root = document.getDocumentElement();
    if (root == nullptr)
    {
        alert("Layout XML Format Error", document.getLastParseError());
        repaint();
        return;
    }
    if (! is(*root, "Player"))
    {
        alert("Parnavel", "No Player Node found");
        repaint();
        return;
    }

    // A missing size uses the defaults, and any value is held between 1 and maxPlayerSide.
    setSize(juce::jlimit(1, maxPlayerSide, SkinText::intAttribute(*root, "width", defaultWidth)),
            juce::jlimit(1, maxPlayerSide, SkinText::intAttribute(*root, "height", defaultHeight)));
    website = root->getStringAttribute("website");
    // Gathered once per build, for every label's font check.
    typefaceNames = juce::Font::findAllTypefaceNames();

    for (auto* child : root->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        if (is(*child, "Images"))
        {
            // Only element children are pictures; text between them is skipped.
            for (auto* picture : child->getChildIterator())
            {
                if (picture->isTextElement())
                    continue;
                juce::MemoryBlock bytes;
                int width = 0, height = 0;
                // Charged before decoding: a picture that fails late still cost the work.
                if (! SkinPicture::decodeBase64(picture->getAllSubText(), bytes)
                    || ! SkinPicture::readDeclaredSize(bytes.getData(), bytes.getSize(), width, height)
                    || ! SkinPicture::isAcceptableSize(width, height)
                    || ! chargePixels(juce::int64(width) * height))
                    continue;
                juce::Image image = SkinPicture::decode(bytes.getData(), bytes.getSize());
                if (! image.isValid())
                    continue;
                // The tag name is kept on the image as "path", and its number becomes the id that
                // attribute "1" refers to.
                image.getProperties()->set("path", picture->getTagName());
                images.push_back(image);
                imageIds.push_back(SkinText::readInt(picture->getTagName()));
            }
            continue;
        }
        // Past maxControls, elements are skipped, but a later Images element is still read.
        if (controls.size() >= maxControls)
            continue;
        // Unknown tags create nothing.
        auto* control = createControl(*child);
        if (control == nullptr)
            continue;
        // Order matters. Bounds come after createControl, so a knob's frame size from setImage is
        // overwritten by the element's size (50 × 50 by default). The frame count comes last, so
        // an explicit "11" makes the knob's size one frame again.
        applyBoundsAttributes(*control, *child, 50, 50);
        applyJustificationAttribute(*control, *child);
        applyFontAttributes(*control, *child);
        applyRangeAttribute(*control, *child);
        applyNoteAttribute(*control, *child);
        applyColourAttributes(*control, *child);
        applyTextAttribute(*control, *child);
        applyOptionAttribute(*control, *child);
        applyIdAttributes(*control, *child);
        applyFrameCountAttribute(*control, *child);
        // addChildComponent doesn't make the control visible, hence the call before it.
        control->setVisible(true);
        addChildComponent(control, -1);
        controls.push_back(control);
    }

    // Menus highlight in the instrument colour, unless it is fully transparent.
    // A colour that is not opaque is laid over the menu's own background, so
    // the highlight is the blend the eye sees, and its text stands out from
    // that blend (from a nearly transparent red, white text would vanish on
    // the white menu). An opaque colour stays as it is.
    const juce::Colour instrumentColour(colour);
    if (instrumentColour.getAlpha() != 0)
    {
        // The default look is shared process-wide, so every popup menu takes this highlight, not
        // only this player's.
        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        const juce::Colour shown
            = ShownColour::over(lookAndFeel.findColour(juce::PopupMenu::backgroundColourId), instrumentColour);
        lookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, shown);
        lookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, shown.contrasting(1.0f));
    }

    // Runs after every control has been made, so every id in use is known.
    removeUnusedImages();
    repaint();
}

juce::Image CPlayerGUI::pictureFor(const juce::XmlElement& element, int& id) const
{
    // A missing or unreadable attribute gives id -1, which createControl reads as "no picture
    // wanted".
    id = SkinText::intAttribute(element, "1", -1);
    return findImage(id);
}

bool CPlayerGUI::chargePixels(juce::int64 pixels)
{
    // Nothing is deducted on refusal. For example, with 1000 left, 600 is charged (leaving 400),
    // and a following 500 is refused, with 400 still left.
    if (pixels > pixelBudget)
        return false;
    pixelBudget -= pixels;
    return true;
}

juce::Image CPlayerGUI::builtInPicture(BuiltInPictures::Picture picture)
{
    const auto index = static_cast<size_t>(picture);
    // A built-in is tried once per build. If its charge fails, it stays an invalid image for every
    // later control.
    if (! builtInsTried[index])
    {
        builtInsTried[index] = true;
        if (chargePixels(BuiltInPictures::pixelCount(picture)))
            builtIns[index] = BuiltInPictures::decode(picture);
    }
    return builtIns[index];
}

juce::Component* CPlayerGUI::createControl(const juce::XmlElement& element)
{
    int id = -1;
    if (is(element, "Label"))
    {
        auto label = std::make_unique<juce::Label>();
        if (editor != nullptr)
            label->addMouseListener(editor, false);
        labels.push_back(std::move(label));
        return labels.back().get();
    }
    if (is(element, "keyboard"))
    {
        keyboards.push_back(std::make_unique<CPlayerKeyboard>(keyboardState));
        return keyboards.back().get();
    }
    if (is(element, "knob"))
    {
        const juce::Image picture = pictureFor(element, id);
        std::unique_ptr<juce::Slider> knob;
        // Only id -1 gives a plain slider. Any other id makes a CKnob, and an id with no matching
        // picture gives a CKnob that paints plainly.
        if (id == -1)
        {
            knob = std::make_unique<juce::Slider>(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
            knob->setRange(0.0, 1.0, 0.0);
            knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        }
        else
        {
            auto imageKnob = std::make_unique<CKnob>();
            imageKnob->setImage(picture);
            imageKnob->getProperties().set("1", id);
            knob = std::move(imageKnob);
        }
        if (editor != nullptr)
            knob->addListener(editor);
        knobs.push_back(std::move(knob));
        return knobs.back().get();
    }
    if (is(element, "Combo"))
    {
        auto comboBox = std::make_unique<juce::ComboBox>();
        fillComboBoxItems(*comboBox, element);
        if (editor != nullptr)
            comboBox->addListener(editor);
        comboBoxes.push_back(std::move(comboBox));
        return comboBoxes.back().get();
    }
    if (is(element, "Button"))
    {
        juce::Image picture = pictureFor(element, id);
        std::unique_ptr<juce::Button> button;
        if (id == -1)
            button = std::make_unique<juce::TextButton>();
        else
        {
            // An id without a matching picture falls back to the built-in button picture.
            if (! picture.isValid())
                picture = builtInPicture(BuiltInPictures::Picture::button);
            auto imageButton = std::make_unique<juce::ImageButton>("button");
            // The picture is split in two halves, normal on the left and pressed on the right. A
            // width of 34 gives two 17-px halves, and an odd width loses its last column.
            const int half = picture.getWidth() / 2;
            const auto normal = picture.getClippedImage({ 0, 0, half, picture.getHeight() });
            const auto down = picture.getClippedImage({ half, 0, half, picture.getHeight() });
            // The button resizes to the normal image, keeps proportions, and has no hover image.
            imageButton->setImages(true, false, true,
                                   normal, 1.0f, juce::Colours::transparentBlack,
                                   juce::Image(), 1.0f, juce::Colours::transparentBlack,
                                   down, 1.0f, juce::Colours::transparentBlack, 0.0f);
            imageButton->getProperties().set("1", id);
            button = std::move(imageButton);
        }
        if (editor != nullptr)
            button->addListener(editor);
        buttons.push_back(std::move(button));
        return buttons.back().get();
    }
    if (is(element, "fader"))
    {
        const juce::Image picture = pictureFor(element, id);
        auto fader = std::make_unique<RFader>();
        // Vertical unless attribute "3" later asks otherwise.
        fader->setVertical(true);
        fader->setThumbImage(picture.isValid() ? picture : builtInPicture(BuiltInPictures::Picture::faderThumb));
        // Faders and meters record the id even when it is -1.
        fader->getProperties().set("1", id);
        if (editor != nullptr)
            fader->setDelegate(editor);
        faders.push_back(std::move(fader));
        return faders.back().get();
    }
    if (is(element, "meter") || is(element, "vu"))
    {
        const bool vu = is(element, "vu");
        const juce::Image picture = pictureFor(element, id);
        std::unique_ptr<RLevelMeter> meter;
        if (vu)
            meter = std::make_unique<RVUMeter>(picture.isValid() ? picture
                                                                 : builtInPicture(BuiltInPictures::Picture::vuStrip));
        else
            meter = std::make_unique<RLevelMeter>(picture.isValid() ? picture
                                                                    : builtInPicture(BuiltInPictures::Picture::meterBar));
        meter->getProperties().set("1", id);
        meters.push_back(std::move(meter));
        return meters.back().get();
    }
    return nullptr;
}

void CPlayerGUI::applyBoundsAttributes(juce::Component& control, const juce::XmlElement& element,
                                       int defaultControlWidth, int defaultControlHeight)
{
    // A missing width or height defaults to 50, and negatives become 0.
    control.setBounds(clampCoordinate(SkinText::intAttribute(element, "x", 0)),
                      clampCoordinate(SkinText::intAttribute(element, "y", 0)),
                      juce::jlimit(0, maxCoordinate, SkinText::intAttribute(element, "width", defaultControlWidth)),
                      juce::jlimit(0, maxCoordinate, SkinText::intAttribute(element, "height", defaultControlHeight)));
}

void CPlayerGUI::applyJustificationAttribute(juce::Component& control, const juce::XmlElement& element)
{
    if (auto* label = dynamic_cast<juce::Label*>(&control))
        label->setJustificationType(juce::Justification(SkinText::intAttribute(element, "5", 0)));
}

void CPlayerGUI::applyFontAttributes(juce::Component& control, const juce::XmlElement& element)
{
    auto* label = dynamic_cast<juce::Label*>(&control);
    if (label == nullptr)
        return;
    // A face this machine lacks (skins made elsewhere name their system's
    // faces) would draw nothing: it falls back to the default sans-serif.
    juce::String face = element.getStringAttribute("6");
    if (face.isEmpty() || ! typefaceNames.contains(face, true))
        face = juce::Font::getDefaultSansSerifFontName();
    // Height defaults to 12 and is held between 0.1 and 10000.
    const double height = juce::jlimit(0.1, 10000.0, SkinText::doubleAttribute(element, "7", 12.0));
    label->setFont(juce::Font(face, "Regular", static_cast<float>(height)));
}

void CPlayerGUI::applyRangeAttribute(juce::Component& control, const juce::XmlElement& element)
{
    const juce::String text = element.getStringAttribute("4");
    if (text.isEmpty())
        return;
    int low = 0, high = 0;
    SkinText::readIntPair(text, low, high);
    if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&control))
    {
        // Within the notes, and low not above high (the framework would
        // assert, then keep an inverted range); otherwise the default stays.
        low = juce::jlimit(0, 127, low);
        high = juce::jlimit(0, 127, high);
        if (low <= high)
            keyboard->setAvailableRange(low, high);
    }
    else if (auto* meter = dynamic_cast<RLevelMeter*>(&control))
    {
        // A meter takes the pair as its decibel range.
        meter->setMinDb(static_cast<float>(low));
        meter->setMaxDb(static_cast<float>(high));
    }
}

void CPlayerGUI::applyNoteAttribute(juce::Component& control, const juce::XmlElement& element)
{
    // Only buttons take a note, and only if "10" is non-empty.
    if (dynamic_cast<juce::Button*>(&control) == nullptr || ! hasValue(element, "10"))
        return;
    const int note = SkinText::readInt(element.getStringAttribute("10"));
    // A note that reads as 0 is stored as 60.
    control.getProperties().set("10", note == 0 ? 60 : note);
}

void CPlayerGUI::applyColourAttributes(juce::Component& control, const juce::XmlElement& element)
{
    for (const int id : skinColourIds())
    {
        const juce::String name(id + 100);
        if (hasValue(element, name))
            control.setColour(id, juce::Colour(SkinText::readHexColour(element.getStringAttribute(name))));
    }
}

void CPlayerGUI::applyTextAttribute(juce::Component& control, const juce::XmlElement& element)
{
    const juce::String text = element.getStringAttribute("8");
    if (auto* button = dynamic_cast<juce::Button*>(&control))
        button->setButtonText(text);
    else if (auto* label = dynamic_cast<juce::Label*>(&control))
        label->setText(text, juce::dontSendNotification);
}

void CPlayerGUI::applyOptionAttribute(juce::Component& control, const juce::XmlElement& element)
{
    // "3" means toggling for a button, note names for a keyboard and alpha mode for a meter. For a
    // fader it means horizontal.
    const bool option = element.getBoolAttribute("3", false);
    if (auto* button = dynamic_cast<juce::Button*>(&control))
        button->setClickingTogglesState(option);
    else if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&control))
        keyboard->setShowNoteNames(option);
    else if (auto* meter = dynamic_cast<RLevelMeter*>(&control))
        meter->setAlphaMode(option);
    else if (auto* fader = dynamic_cast<RFader*>(&control))
        fader->setVertical(! option);
}

void CPlayerGUI::applyIdAttributes(juce::Component& control, const juce::XmlElement& element)
{
    if (hasValue(element, "2"))
    {
        // The id is stored for every kind. A keyboard whose id is an integer also uses it as its
        // channel, held to 1–16, so 20 gives 16.
        const juce::var controlId = SkinText::controlIdValue(element.getStringAttribute("2"));
        control.getProperties().set("2", controlId);
        if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&control); keyboard != nullptr && controlId.isInt())
            keyboard->setMidiChannel(juce::jlimit(1, 16, static_cast<int>(controlId)));
    }
    // An absent "9" or "-1" attaches no group.
    if (element.hasAttribute("9") && element.getStringAttribute("9") != "-1")
    {
        const juce::String selector = element.getStringAttribute("9");
        control.getProperties().set("9", selector);
        GroupSelector::attach(control, GroupSelector::parse(selector));
    }
}

void CPlayerGUI::applyFrameCountAttribute(juce::Component& control, const juce::XmlElement& element)
{
    // A VU meter needs at least 2 frames and a knob at least 1. Below that, including the default
    // 0, the frames found from the picture stay.
    const int frames = SkinText::intAttribute(element, "11", 0);
    if (auto* vu = dynamic_cast<RVUMeter*>(&control))
    {
        if (frames >= 2)
            vu->setNumFrames(frames);
    }
    else if (auto* knob = dynamic_cast<CKnob*>(&control))
    {
        if (frames >= 1)
            knob->setNumFrames(frames);
    }
}

void CPlayerGUI::fillComboBoxItems(juce::ComboBox& comboBox, const juce::XmlElement& element)
{
    // Run here as well as in buildFromSkin, because the items depend on the id before the box is
    // returned.
    applyIdAttributes(comboBox, element);
    const juce::var controlId = comboBox.getProperties()["2"];
    if (! controlId.isInt())
        return;
    const auto items = comboItems(static_cast<int>(controlId));
    // Item ids start at 1, since the framework's combo box keeps 0 for "nothing selected".
    for (int i = 0; i < items.size(); ++i)
        comboBox.addItem(items[i], i + 1);
}

void CPlayerGUI::paint(juce::Graphics& g)
{
    // The player is opaque, the instrument colour may not be.
    g.fillAll(juce::Colours::black);
    // The black fill first keeps a non-opaque instrument colour from showing what lies behind.
    g.fillAll(juce::Colour(colour));
    if (background.isValid())
        g.drawImageWithin(background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
}
