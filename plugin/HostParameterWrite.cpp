/*
 * Shared write path of host parameters: setTarget registers one host-value slot for a command,
 * deliver sends each value's bits to that slot, and the helpers build settings-field commands and
 * convert floats to and from bits.
 */
#include "HostParameterWrite.h"
#include "CZOL.h"
#include "control/EngineControl.h"
#include <cstring>

HostParameterWrite::HostParameterWrite(CZOL* processor) : owner(processor) {}

HostParameterWrite::~HostParameterWrite() = default;

uint32_t HostParameterWrite::bitsOf(float value)
{
    uint32_t bits;
    // memcpy copies the bit pattern without the aliasing problems of a pointer cast.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float HostParameterWrite::floatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t HostParameterWrite::settingsOffsetOf(const void* field) const
{
    const auto* base = reinterpret_cast<const uint8_t*>(&owner->engine.getSettings());
    // Byte distance from the start of the engine's settings; a field 12 bytes in gives 12.
    return static_cast<uint32_t>(static_cast<const uint8_t*>(field) - base);
}

EngineCommand HostParameterWrite::settingsWrite(uint32_t offset)
{
    EngineCommand write;
    write.kind = EngineCommand::Kind::settingsField;
    write.flags = EngineCommand::reapplyFlag;
    write.offset = offset;
    return write;
}

void HostParameterWrite::setTarget(const EngineCommand& target)
{
    if (owner != nullptr)
        slot = owner->engine.getControl().addHostValue(target);
}

void HostParameterWrite::deliver(uint32_t bits)
{
    if (owner != nullptr)
        owner->engine.getControl().writeHostValue(slot, bits);
}
