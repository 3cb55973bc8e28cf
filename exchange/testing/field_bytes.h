// Test support: the bytes of an exchange file, built field by field
// (little-endian, texts with their 16-bit length), to compare with what a
// writer wrote or to feed a reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct Bytes {
  std::string s;
  Bytes& Byte(uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& Word(uint16_t v) { return Byte(static_cast<uint8_t>(v)).Byte(static_cast<uint8_t>(v >> 8)); }
  Bytes& Long(uint32_t v) { return Word(static_cast<uint16_t>(v)).Word(static_cast<uint16_t>(v >> 16)); }
  Bytes& Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return Long(bits);
  }
  Bytes& Text(const std::string& t) {
    Word(static_cast<uint16_t>(t.size()));
    s += t;
    return *this;
  }
};
