// An array file (ARR%05d.ARR) through the exchange reader: once for its raw
// answer bytes, once decoded with the questions of the seeds' template (one
// question of every type), which the seeds' headers match.
#include <cstring>

#include "exchange/array_reader.h"
#include "exchange/format.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<exchange::ArrayQuestion> questions = exchange::ArrayQuestionsOf(fuzz::EveryTypeTemplate(""));
  uint16_t magic = 0;
  if (size >= 2) std::memcpy(&magic, data, 2);
  const std::string user = magic == exchange::ArrayMagicPalmUser ? fuzz::PalmUser : "";
  for (const auto* with : {static_cast<const std::vector<exchange::ArrayQuestion>*>(nullptr), &questions}) {
    auto input = fuzz::OpenInput(data, size);
    exchange::ArrayFile file;
    std::string error;
    exchange::ReadArrayFile(input.get(), user, with ? *with : std::vector<exchange::ArrayQuestion>{}, file, error,
                            fuzz::QuietLog());
  }
  return 0;
}
