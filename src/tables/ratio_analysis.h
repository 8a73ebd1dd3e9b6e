#pragma once

#include <cstdint>

namespace kelsrc {

// Greatest common divisor by Stein's binary method; gcd(0, x) = x.
uint32_t steinGcd(uint32_t a, uint32_t b);

}  // namespace kelsrc
