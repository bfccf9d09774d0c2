/*
 * Keeps its own copy of one MIDI event for the editor's listener.
 */
#include "CNoteButtonMessage.h"

CNoteButtonMessage::CNoteButtonMessage(const juce::MidiMessage& message) : midi(message) {}

CNoteButtonMessage::~CNoteButtonMessage() = default;
