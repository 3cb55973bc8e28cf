// What names a questionnaire wherever it travels: the SHA-256 of its record
// as the plain form carries it. The handheld and the conduit write it into
// the hand-over manifest, the main PC's store keys its rows by it; all three
// take it from here so that they agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "exchange/array_reader.h"

namespace exchange {

// The record's bytes as a plain-form array file carries them (dates, reserved
// texts, answer part, text answers, end mark): the same whichever file or form
// it came in. An array writer's record, before scrambling, is these bytes.
void RecordBytes(const ArrayRecord& record, std::string& out);

// SHA-256 of many texts through one context (a loader hashes a record at a time).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // The digest of `size` bytes at `bytes` as 64 lowercase hexadecimal digits at `hex` (no terminator).
  void Hex(const void* bytes, size_t size, char* hex);
  std::string Hex(const std::string& bytes);

  // A digest taken in parts: Start, Add..., FinishHex.
  void Start();
  void Add(const void* bytes, size_t size);
  void FinishHex(char* hex);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The record hash: SHA-256 of RecordBytes, 64 lowercase hexadecimal digits at `hex`.
// `scratch` keeps its buffer from record to record.
void RecordHash(Sha256& sha, const ArrayRecord& record, std::string& scratch, char* hex);
std::string RecordHash(const ArrayRecord& record);

// The hash of the template's plain form (PlainTemplateBytes): the main PC's
// name of the template's version. Empty when it cannot be written out.
std::string TemplateVersionHash(const TemplateDefinition& definition);

// SHA-256 of the file at the host path `path` and its size; false when it cannot be read.
bool FileSha256(const std::string& path, std::string& hex, int64_t& size);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);

}  // namespace exchange
