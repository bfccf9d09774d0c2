#include "CPlayerKeyboard.h"

namespace
{
// Bits 1, 3, 6, 8 and 10: the notes C#, D#, F#, G# and A# of each octave.
constexpr int blackKeyMask = 0x54A;

bool isBlackKey(int note) noexcept
{
    return ((blackKeyMask >> (note % 12)) & 1) != 0;
}
} // namespace

CPlayerKeyboard::CPlayerKeyboard(juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent(state, juce::KeyboardComponentBase::horizontalKeyboard), keyState(state)
{
    setScrollButtonsVisible(false);
}

CPlayerKeyboard::~CPlayerKeyboard()
{
    // The base class listens privately; this cast to that base is the one
    // the language allows past the access check. The base's destructor
    // removes it again, which does nothing.
    keyState.removeListener((juce::MidiKeyboardState::Listener*) this);
}

void CPlayerKeyboard::setShowNoteNames(bool shouldShow)
{
    showNoteNames = shouldShow;
    repaint();
}

void CPlayerKeyboard::setAvailableRange(int lowestNote, int highestNote)
{
    int low = juce::jlimit(0, 127, lowestNote);
    int high = juce::jlimit(0, 127, highestNote);
    if (low > high)
        std::swap(low, high);
    juce::MidiKeyboardComponent::setAvailableRange(low, high);
}

void CPlayerKeyboard::setMidiChannel(int channel)
{
    juce::MidiKeyboardComponent::setMidiChannel(juce::jlimit(1, 16, channel));
}

int CPlayerKeyboard::countWhiteKeys() const noexcept
{
    int count = 0;
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        if (!isBlackKey(note))
            ++count;
    return count;
}

void CPlayerKeyboard::resized()
{
    juce::MidiKeyboardComponent::resized();
    const int w = getWidth();
    if (w < 1)
        return;
    // A range of black keys only has nothing to share the width among.
    const int count = countWhiteKeys();
    if (count < 1)
        return;
    const float width = (float) ((double) w / (double) count);
    if (!(width > 0.0f))
        return;
    // Setting the width lays the keys out again, which comes back here and
    // finds the width unchanged.
    if (!juce::approximatelyEqual(width, getKeyWidth()))
        setKeyWidth(width);
}

juce::String CPlayerKeyboard::getWhiteNoteText(int midiNoteNumber)
{
    if (!showNoteNames || midiNoteNumber % 12 != 0)
        return {};
    return juce::MidiMessage::getMidiNoteName(midiNoteNumber, true, true, getOctaveForMiddleC());
}
