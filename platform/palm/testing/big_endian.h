// Test support: the big-endian fields of a Palm file or record, read and
// patched at a byte offset, to check a writer byte for byte or to break a
// file on purpose. Out of range is an exception, so that a wrong offset fails
// the test instead of reading past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
inline void SetBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
