// Helpers shared by the record builders, parsers and conversions; not part
// of the module's interface.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace records_detail {

enum class Order { ToHandheld, ToHost };

inline uint16_t GetHost16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t GetHost32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void PutHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One field between host and handheld order: a byte reversal on a
// little-endian host, nothing on a big-endian one. The same in both directions.
inline void Convert16(uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) std::swap(p[0], p[1]);
}
inline void Convert32(uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

// A count or length as the walk needs it: the bytes are in host order when
// converting to the handheld, in handheld order when converting to the host.
inline uint16_t WalkValue16(const uint8_t* p, Order order) {
  if (order == Order::ToHandheld) return GetHost16(p);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

inline bool Short(std::string* why, const char* record, size_t size, size_t layout) {
  return Fail(why, std::string(record) + " of " + std::to_string(size) + " bytes is shorter than its " +
                       std::to_string(layout) + "-byte layout");
}

// A text that fits a field of `max` characters and holds no zero byte.
inline bool CheckText(const std::string& text, size_t max, const std::string& what, std::string* why) {
  if (text.find('\0') != std::string::npos) return Fail(why, what + " holds a zero byte");
  if (text.size() > max)
    return Fail(why, what + " of " + std::to_string(text.size()) + " characters is longer than " + std::to_string(max));
  return true;
}

// Copies a checked text and its terminator; the rest of the field stays 0.
inline void PutText(uint8_t* p, const std::string& text) {
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
}

// The text of a fixed field: up to its terminator, at most width - 1 bytes.
inline std::string FixedText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n + 1 < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A terminated text starting at `at`; false when no terminator lies before
// `end`. `*next` is the offset after the terminator.
inline bool TerminatedText(const uint8_t* p, size_t at, size_t end, std::string* text, size_t* next) {
  if (at >= end) return false;
  const void* zero = std::memchr(p + at, 0, end - at);
  if (!zero) return false;
  size_t stop = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
  text->assign(reinterpret_cast<const char*>(p + at), stop - at);
  *next = stop + 1;
  return true;
}

// Encode = build, then convert; Decode = convert a copy, then parse.
template <class Value, class Build, class Convert>
bool EncodeWith(const Value& value, std::vector<uint8_t>* bytes, std::string* why, Build build, Convert convert) {
  if (!build(value, bytes, why)) return false;
  return convert(bytes->data(), bytes->size(), why);
}

template <class Value, class Convert, class Parse>
bool DecodeWith(const uint8_t* bytes, size_t size, Value* value, std::string* why, Convert convert, Parse parse) {
  std::vector<uint8_t> image(bytes, bytes + size);
  if (!convert(image.data(), size, why)) return false;
  return parse(image.data(), size, value, why);
}

}  // namespace records_detail
