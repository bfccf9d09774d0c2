#pragma once
#include "records/RecordTypes.h"
#include <cstddef>

// Head of a sample block stored inside an instrument file: 24 bytes.
struct EmbeddedSampleHeader
{
    int32_t format;          // 2 = int16 samples, 4 = float samples (bytes per sample)
    int32_t sampleRate;
    int32_t channels;        // 1 or 2
    uint8_t reserved12[4];
    int64_t frames;
};

static_assert(std::is_trivially_copyable<EmbeddedSampleHeader>::value, "stored byte for byte");
static_assert(sizeof(EmbeddedSampleHeader) == 24, "EmbeddedSampleHeader is 24 bytes");
static_assert(offsetof(EmbeddedSampleHeader, format) == 0, "");
static_assert(offsetof(EmbeddedSampleHeader, sampleRate) == 4, "");
static_assert(offsetof(EmbeddedSampleHeader, channels) == 8, "");
static_assert(offsetof(EmbeddedSampleHeader, reserved12) == 12, "");
static_assert(offsetof(EmbeddedSampleHeader, frames) == 16, "");
