// The QERN databases of a Palm handheld as one byte string, the input of the
// conduit's array step: the magic "QD", then records, each a kind byte, a
// 16-bit little-endian length and that many bytes, in the handheld's order.
// The kind's low two bits name the database:
//   0  a ListArraysRecord of "QERNListArrays" (id: its place there, from 1),
//      which also makes the array's own database, empty at first;
//   1  a ListTemplateRecord of "QERNListTemplate" (id: its place, from 1);
//   2  a question or rule record of "QERNTemplate";
//   3  a record of the array database "QERNARR_<n>", n = (kind >> 2) + 1.
// Shared by the corpus writer and the target that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

inline constexpr uint8_t HandheldImageMagic[2] = {'Q', 'D'};

enum HandheldImageKind : uint8_t {
  IMAGE_ARRAY_LIST = 0,
  IMAGE_TEMPLATE_LIST = 1,
  IMAGE_TEMPLATE = 2,
  IMAGE_ARRAY = 3,
};

struct HandheldImageRecord {
  uint8_t kind = 0;
  std::vector<uint8_t> bytes;  // at most 65535
};

inline std::vector<uint8_t> EncodeHandheldImage(const std::vector<HandheldImageRecord>& records) {
  std::vector<uint8_t> out(HandheldImageMagic, HandheldImageMagic + 2);
  for (const HandheldImageRecord& r : records) {
    const size_t n = r.bytes.size() > 0xFFFF ? 0xFFFF : r.bytes.size();
    out.push_back(r.kind);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), r.bytes.begin(), r.bytes.begin() + static_cast<long>(n));
  }
  return out;
}

inline bool IsHandheldImage(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == HandheldImageMagic[0] && data[1] == HandheldImageMagic[1];
}

// The records of an image; a record cut short by the end of the input keeps
// the bytes there are.
inline std::vector<HandheldImageRecord> DecodeHandheldImage(const uint8_t* data, size_t size) {
  std::vector<HandheldImageRecord> records;
  size_t at = 2;
  while (at + 3 <= size) {
    HandheldImageRecord r;
    r.kind = data[at];
    size_t n = data[at + 1] | size_t{data[at + 2]} << 8;
    at += 3;
    if (n > size - at) n = size - at;
    r.bytes.assign(data + at, data + at + n);
    at += n;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace fuzz
