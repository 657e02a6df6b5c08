#include "engine/src/plan/prune/hasher.h"

#include <bit>

#include "engine/src/plan/indexscan/key_conversion.h"

namespace engine::plan::prune {
namespace {

/// The last step of Jenkins' lookup3. It starts from the words that mixing in the seed of hash partitioning,
/// 0x7A5B22367996DCFD, leaves.
uint64_t hash_key(uint32_t key) {
  uint32_t a = 0xE933553E + key;
  uint32_t b = 0xC5DA07A8;
  uint32_t c = 0xFDFD95ED;
  const auto stir = [](uint32_t& into, uint32_t from, int bits) {
    into = (into ^ from) - std::rotl(from, bits);
  };
  stir(c, b, 14);
  stir(a, c, 11);
  stir(b, a, 25);
  stir(c, b, 16);
  stir(a, c, 4);
  stir(b, a, 14);
  stir(c, b, 24);
  return uint64_t{b} << 32 | c;
}

}  // namespace

Result<uint64_t> IntegerPartitionKeyHasher::hash(Value value) const {
  const std::optional<int64_t> number = indexscan::as_integer(value);
  if (!number) panic("internal error: entered unreachable code");
  const auto low = static_cast<uint32_t>(*number);
  const auto high = static_cast<uint32_t>(*number >> 32);
  return hash_key(low ^ (*number < 0 ? ~high : high));
}

}  // namespace engine::plan::prune
