#pragma once
// Checks shared by the stored records: they are copied byte for byte to and
// from files and state chunks, which are little-endian.
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The stored records are little-endian; this target is not."
#endif

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "IEEE single precision floats required");
