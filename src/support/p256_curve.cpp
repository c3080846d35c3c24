#include "support/p256_curve.h"

namespace trellan {
namespace {

// Little-endian limbs: limb 0 holds the lowest 32 bits.
using U256 = std::array<std::uint32_t, 8>;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1
constexpr U256 kPrime = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                         0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
// b = 5ac635d8 aa3a93e7 b3ebbd55 769886bc 651d06b0 cc53b0f6 3bce3c3e 27d2604b
constexpr U256 kB = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                     0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

U256 FromBigEndian(const std::uint8_t* bytes) {
  U256 value{};
  for (int limb = 0; limb < 8; ++limb) {
    const std::uint8_t* at = bytes + 28 - 4 * limb;
    value[limb] = std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
  }
  return value;
}

bool Less(const U256& a, const U256& b) {
  for (int limb = 7; limb >= 0; --limb)
    if (a[limb] != b[limb]) return a[limb] < b[limb];
  return false;
}

// a + b modulo 2^256; returns the carry out.
std::uint32_t Add(U256& sum, const U256& a, const U256& b) {
  std::uint64_t carry = 0;
  for (int limb = 0; limb < 8; ++limb) {
    carry += std::uint64_t{a[limb]} + b[limb];
    sum[limb] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<std::uint32_t>(carry);
}

// a - b modulo 2^256; returns the borrow out.
std::uint32_t Subtract(U256& difference, const U256& a, const U256& b) {
  std::int64_t borrow = 0;
  for (int limb = 0; limb < 8; ++limb) {
    const std::int64_t value = std::int64_t{a[limb]} - b[limb] - borrow;
    difference[limb] = static_cast<std::uint32_t>(value);
    borrow = value < 0 ? 1 : 0;
  }
  return static_cast<std::uint32_t>(borrow);
}

// For a, b < p: (a + b) mod p. The true sum is below 2p, so one subtraction is enough.
U256 AddMod(const U256& a, const U256& b) {
  U256 sum{};
  const std::uint32_t carry = Add(sum, a, b);
  if (carry || !Less(sum, kPrime)) (void)Subtract(sum, sum, kPrime);  // wraps back below p
  return sum;
}

// For a, b < p: (a - b) mod p.
U256 SubMod(const U256& a, const U256& b) {
  U256 difference{};
  if (Subtract(difference, a, b)) (void)Add(difference, difference, kPrime);  // wraps back into range
  return difference;
}

// For a, b < p: (a * b) mod p, by doubling and adding over b's bits from the top.
U256 MulMod(const U256& a, const U256& b) {
  U256 product{};
  for (int bit = 255; bit >= 0; --bit) {
    product = AddMod(product, product);
    if ((b[bit / 32] >> (bit % 32)) & 1) product = AddMod(product, a);
  }
  return product;
}

}  // namespace

bool IsOnP256Curve(const std::array<std::uint8_t, 64>& point) {
  const U256 x = FromBigEndian(point.data());
  const U256 y = FromBigEndian(point.data() + 32);
  if (!Less(x, kPrime) || !Less(y, kPrime)) return false;  // coordinates are field elements
  const U256 left = MulMod(y, y);
  const U256 xCubed = MulMod(MulMod(x, x), x);
  const U256 threeX = AddMod(AddMod(x, x), x);
  const U256 right = AddMod(SubMod(xCubed, threeX), kB);
  return left == right;
}

}  // namespace trellan
