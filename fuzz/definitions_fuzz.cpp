// qerndesk's readable definitions: an input that begins with "{" as a
// template definition and as a classifier in JSON, any other as a classifier
// in CSV (as the tool reads files of those kinds). A template definition that
// is accepted is written into a template file, which the template reader
// must read back.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "exchange/template_reader.h"
#include "exchange/template_writer.h"
#include "fuzz/fuzz_support.h"
#include "tools/qerndesk/definition_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') {
    exchange::ClassifierDefinition definition;
    Diagnostics diagnostics;
    ReadClassifierCsv(text, 1252, "Settlements", definition, diagnostics);
    return 0;
  }
  {
    exchange::TemplateDefinition definition;
    Diagnostics diagnostics;
    if (ReadTemplateDefinition(text, 1252, TemplateOverrides{}, definition, diagnostics)) {
      char* bytes = nullptr;
      size_t length = 0;
      FILE* out = open_memstream(&bytes, &length);
      if (!out) std::abort();
      const bool written = exchange::WriteTemplate(out, definition);
      std::fclose(out);
      if (written) {
        auto input = fuzz::OpenInput(reinterpret_cast<const uint8_t*>(bytes), length);
        exchange::TemplateDefinition again;
        std::string error;
        if (!exchange::ReadTemplate(input.get(), definition.palmUser, again, error, fuzz::QuietLog())) {
          std::fprintf(stderr, "a definition's template file does not read back: %s\n", error.c_str());
          std::abort();
        }
      }
      std::free(bytes);
    }
  }
  {
    exchange::ClassifierDefinition definition;
    Diagnostics diagnostics;
    ReadClassifierJson(text, 1251, std::nullopt, definition, diagnostics);
  }
  return 0;
}
