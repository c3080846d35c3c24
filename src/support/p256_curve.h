#pragma once
// Whether a point lies on the NIST P-256 curve, y^2 = x^3 - 3x + b modulo the
// prime p, computed here rather than trusted to the system's key import
// (which, under Wine, takes points off the curve). The arithmetic is plain
// and small: 256-bit numbers as eight 32-bit limbs, multiplication modulo p
// by doubling and adding. It runs once per key, so it is written to be read,
// not to be fast, and it handles public values only (no secret to protect
// from timing).
#include <array>
#include <cstdint>

namespace trellan {

// X and Y, 32 bytes each, big-endian (the uncompressed point without its 0x04).
[[nodiscard]] bool IsOnP256Curve(const std::array<std::uint8_t, 64>& point);

}  // namespace trellan
