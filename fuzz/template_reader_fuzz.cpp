// A template file (*.tmt) through the exchange reader, in the form its
// first Word names, and the question list the array reader takes from it.
#include <cstring>

#include "exchange/array_reader.h"
#include "exchange/format.h"
#include "exchange/template_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t magic = 0;
  if (size >= 2) std::memcpy(&magic, data, 2);
  auto input = fuzz::OpenInput(data, size);
  exchange::TemplateDefinition definition;
  std::string error;
  const std::string user = magic == exchange::TemplateMagicPalmUser ? fuzz::PalmUser : "";
  if (exchange::ReadTemplate(input.get(), user, definition, error, fuzz::QuietLog()))
    exchange::ArrayQuestionsOf(definition);
  return 0;
}
