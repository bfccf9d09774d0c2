#pragma once
#include "BuiltInPictures.h"
#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "PostedAlerts.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "RVUMeter.h"
#include <array>
#include <functional>
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>
#include <vector>

class CPlayerControlListener;
class MInstrument;

// The face of the instrument: the engine's background picture over the
// instrument colour, and every control the engine's skin declares. Built
// when the editor opens and rebuilt after every load; each build replaces all
// controls and skin pictures. Message thread only.
//
// The skin is outside input (it comes from the instrument file): the text is
// checked before the XML parser, numbers saturate, pictures are size-checked
// before decoding, and a hostile skin shows nothing or little but never
// crashes or hangs the host.
class CPlayerGUI : public juce::Component
{
public:
    // The default width and height of a skin's root, and the bounds a skin's
    // sizes and positions are kept within (so no sum of them overflows).
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;
    static constexpr int maxPlayerSide = 8192;
    static constexpr int maxCoordinate = 16384;
    // Bounds on what one skin may make, far above any real skin: painting
    // overlapping children costs the framework the square of their number,
    // and every picture is decoded to 4 bytes a pixel. Controls beyond the
    // first maxControls and pictures beyond the pixel budget are skipped
    // (the built-in pictures that controls without a picture of their own
    // show count once per build; a control whose built-in picture the budget
    // cannot pay for shows none).
    static constexpr size_t maxControls = 2048;
    static constexpr juce::int64 maxPicturePixels = juce::int64(64) * 1024 * 1024;

    // instrument and editor may be null (no engine: grey, empty; no editor:
    // controls without listeners).
    CPlayerGUI(MInstrument* instrument, CPlayerControlListener* editor);
    ~CPlayerGUI() override;

    void buildFromSkin();
    juce::Image findImage(int id) const;
    void removeUnusedImages();
    void clearControls();
    void paint(juce::Graphics& g) override;

    // The two skin messages go through this; by default an alert box without
    // an icon, posted: it shows when the message thread next runs its queue
    // (a build may run inside the editor's constructor, on a host's thread
    // that holds the message manager's lock), and closes with the player.
    // Tests capture them.
    using AlertHandler = std::function<void(const juce::String& title, const juce::String& message)>;
    void setAlertHandler(AlertHandler handler) { alertHandler = std::move(handler); }
    const PostedAlerts& getAlerts() const { return alerts; }

    // The control factory and the attribute steps, in the order a build runs them.
    juce::Component* createControl(const juce::XmlElement& element);
    void applyBoundsAttributes(juce::Component& control, const juce::XmlElement& element, int defaultWidth, int defaultHeight);
    void applyJustificationAttribute(juce::Component& control, const juce::XmlElement& element);
    void applyFontAttributes(juce::Component& control, const juce::XmlElement& element);
    void applyRangeAttribute(juce::Component& control, const juce::XmlElement& element);
    void applyNoteAttribute(juce::Component& control, const juce::XmlElement& element);
    void applyColourAttributes(juce::Component& control, const juce::XmlElement& element);
    void applyTextAttribute(juce::Component& control, const juce::XmlElement& element);
    void applyOptionAttribute(juce::Component& control, const juce::XmlElement& element);
    void applyIdAttributes(juce::Component& control, const juce::XmlElement& element);
    void applyFrameCountAttribute(juce::Component& control, const juce::XmlElement& element);
    void fillComboBoxItems(juce::ComboBox& comboBox, const juce::XmlElement& element);

    // The colour ids a skin may set on any control, through the attribute
    // named by the decimal text of the id + 100.
    static const std::vector<int>& skinColourIds();

    // What the editor reads.
    juce::MidiKeyboardState keyboardState;
    const std::vector<std::unique_ptr<CPlayerKeyboard>>& getKeyboards() const { return keyboards; }
    const std::vector<std::unique_ptr<juce::Label>>& getLabels() const { return labels; }
    const std::vector<std::unique_ptr<juce::Slider>>& getKnobs() const { return knobs; }
    const std::vector<std::unique_ptr<juce::ComboBox>>& getComboBoxes() const { return comboBoxes; }
    const std::vector<std::unique_ptr<juce::Button>>& getButtons() const { return buttons; }
    const std::vector<std::unique_ptr<RFader>>& getFaders() const { return faders; }
    const std::vector<std::unique_ptr<RLevelMeter>>& getMeters() const { return meters; }
    const std::vector<juce::Image>& getImages() const { return images; }
    const std::vector<juce::Component*>& getControls() const { return controls; }
    const juce::Image& getBackground() const { return background; }
    const juce::String& getWebsite() const { return website; }
    juce::uint32 getColour() const { return colour; }

private:
    void alert(const juce::String& title, const juce::String& message);
    juce::Image pictureFor(const juce::XmlElement& element, int& id) const;
    // Pixels taken from the build's picture budget; false (nothing taken)
    // when what is left cannot pay for them.
    bool chargePixels(juce::int64 pixels);
    // A built-in picture for a control of this build: decoded at most once
    // per build and shared by every control that shows it (they only draw
    // it). A null image when the budget cannot pay for it.
    juce::Image builtInPicture(BuiltInPictures::Picture picture);

    std::vector<std::unique_ptr<CPlayerKeyboard>> keyboards;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::ComboBox>> comboBoxes;
    std::vector<std::unique_ptr<juce::Button>> buttons;
    std::vector<std::unique_ptr<RFader>> faders;
    std::vector<std::unique_ptr<RLevelMeter>> meters;
    std::vector<juce::Image> images;
    std::vector<int> imageIds;  // the integer value of each picture's "path", read once
    std::vector<juce::Component*> controls;
    juce::Image background;
    // The build's picture budget left, and its built-in pictures decoded so far.
    juce::int64 pixelBudget = maxPicturePixels;
    std::array<juce::Image, BuiltInPictures::numPictures> builtIns;
    std::array<bool, BuiltInPictures::numPictures> builtInsTried {};
    juce::String website;
    MInstrument* instrument = nullptr;
    CPlayerControlListener* editor = nullptr;

    // The instrument colour copied at the last build (0xffd3d3d3 without an engine).
    juce::uint32 colour = 0xffd3d3d3;
    // The typeface names this machine has, read once per build.
    juce::StringArray typefaceNames;
    AlertHandler alertHandler;
    PostedAlerts alerts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerGUI)
};
