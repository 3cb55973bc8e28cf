// The parse of a definition's JSON text, and the checks the readers of
// templates and classifiers share.
#include "tools/qerndesk/definition_checks.h"

#include <cstdio>

namespace definition_checks {

using namespace exchange;

namespace {

// Collects the place of the first parse error, without exceptions.
class ParseErrorSax : public nlohmann::json_sax<json> {
 public:
  // Stays empty until parse_error runs, which lets Parse tell whether a reason was found.
  std::string message;
  // The value handlers drop what they get and return true, which tells the parser to go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Returning false stops the parser, so the first error is the one kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, ...": keep the words.
    size_t bracket = message.find("] ");
    // In the example the bracket is at 31, so the text kept starts at 33, past the "] ".
    if (bracket != std::string::npos) message = message.substr(bracket + 2);
    return false;
  }
};

}  // namespace

// With exceptions off, a bad text gives a discarded value but no reason; only then is the text
// parsed a second time, to get the message. On failure value stays discarded and must not be read
// as a definition.
bool Parse(std::string_view text, json& value, Diagnostics& d) {
  value = json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_discarded()) return true;
  ParseErrorSax sax;
  json::sax_parse(text.begin(), text.end(), &sax);
  d.errors.push_back(sax.message.empty() ? "not a JSON text" : sax.message);
  return false;
}

// Pads to at least four digits: 0x416 gives "U+0416", 0x1F600 gives "U+1F600". Eight digits, the
// most 32 bits need, still fit the buffer.
std::string CodePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// 65535 entries pass and 65536 are refused; out is only read.
bool CheckClassifierEntries(Checker& c, ClassifierDefinition& out, const std::string& at) {
  if (out.entries.size() > 0xFFFF) {
    c.Error(at, std::to_string(out.entries.size()) + " entries; a classifier file holds at most 65535");
    return false;
  }
  return true;
}

}  // namespace definition_checks
