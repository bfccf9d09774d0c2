#pragma once
#include <cstdint>
#include <iterator>
#include <vector>

// The demo instrument's own skin pictures as PNG bytes (resources/demo, drawn
// by tools/demo/make_demo_pictures and embedded at build time).
namespace DemoPictures
{
// 640 x 330: the player's background, laid out for the demo's skin.
std::vector<uint8_t> background();
// 56 x 3584: 64 knob frames stacked from top to bottom, value 0 to 1.
std::vector<uint8_t> knob();
// 8 x 80: a bar of LED segments, lit from the bottom.
std::vector<uint8_t> meter();
}
