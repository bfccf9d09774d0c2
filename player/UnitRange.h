#pragma once

// Decibel scales on a control's travel 0..1, for ranges whose upper end is 0
// or above (gain -30..+6 dB, velocity low -60..0 dB, velocity high -30..0 dB).
// For such ranges fromUnitRange is min + x * (max - min) and toUnitRange its
// inverse; both are written the way the stored values were always computed.
float fromUnitRange(float x, float min, float max);
float toUnitRange(float v, float min, float max);
