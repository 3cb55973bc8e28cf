// What the definition readers share: the parse of a JSON text with the place
// of its first error, and the Checker that reads fields of it into the
// code page, telling each fault and warning by the field's place.
#pragma once

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/definitions.h"
#include "platform/text/text.h"
#include "tools/qerndesk/definition_reader.h"

namespace definition_checks {

using json = nlohmann::json;

// The item code that, as a target, means the end of the questionnaire; so
// items 1 to 5999 can be questions.
constexpr uint16_t EndOfQuestionnaireCode = 6000;
constexpr int MaxQuestions = EndOfQuestionnaireCode - 1;

// Parses `text`; false with the place of the first error in `d`.
bool Parse(std::string_view text, json& value, Diagnostics& d);
// "U+0416".
std::string CodePoint(char32_t c);

inline bool EqualsNoCase(std::string_view a, std::string_view b) { return AnsiEqualsNoCase(a, b); }

class Checker {
 public:
  Checker(int codePage, Diagnostics& d) : codePage_(codePage), d_(d) {}

  void Error(const std::string& at, const std::string& what) { d_.errors.push_back(at + ": " + what); }
  void Warn(const std::string& at, const std::string& what) { d_.warnings.push_back(at + ": " + what); }
  bool Failed() const { return !d_.errors.empty(); }

  static std::string At(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
  }
  static std::string At(const std::string& parent, size_t index) { return parent + "[" + std::to_string(index) + "]"; }

  // Reports every key of `j` outside `keys`; false when `j` is no object.
  bool Object(const json& j, const std::string& at, std::initializer_list<const char*> keys) {
    if (!j.is_object()) {
      Error(at.empty() ? "definition" : at, "must be an object { ... }");
      return false;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const char* k : keys) known = known || it.key() == k;
      if (!known) Error(At(at, it.key().c_str()), "is not a field here");
    }
    return true;
  }

  static const json* Field(const json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }

  // An 8-bit text in the code page, at most `limit` bytes.
  bool Text(const json& j, const char* key, const std::string& parent, size_t limit, bool required, std::string& out) {
    std::string at = At(parent, key);
    const json* v = Field(j, key);
    if (!v) {
      if (required) Error(at, "is missing");
      return !required;
    }
    if (!v->is_string()) {
      Error(at, "must be a text");
      return false;
    }
    if (!Convert(v->get_ref<const std::string&>(), at, out)) return false;
    if (out.size() > limit) {
      Error(at, "is " + std::to_string(out.size()) + " bytes long in code page " + std::to_string(codePage_) +
                    "; at most " + std::to_string(limit) + " fit");
      return false;
    }
    return true;
  }

  bool Convert(const std::string& utf8, const std::string& at, std::string& out) {
    std::u16string wide = Utf8ToWide(utf8);
    if (wide.find(u'\0') != std::u16string::npos) {
      Error(at, "holds a zero character");
      return false;
    }
    // Every reader of the files reads a carriage return as a blank: so does
    // this one, or the store would know a name no handheld uses.
    if (wide.find(u'\r') != std::u16string::npos) {
      std::replace(wide.begin(), wide.end(), u'\r', u' ');
      Warn(at, "a carriage return is read as a blank by every reader of the file; written as one");
    }
    int code = 0;
    if (WideToAnsi(wide, out, codePage_, &code)) return true;
    // Name the first character that has no form in the code page.
    for (size_t i = 0; i < wide.size(); ++i) {
      size_t n = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size()) ? 2 : 1;
      std::string one;
      if (!WideToAnsi(std::u16string_view(wide).substr(i, n), one, codePage_, &code)) {
        char32_t c = n == 2 ? 0x10000 + ((wide[i] - 0xD800) << 10) + (wide[i + 1] - 0xDC00) : wide[i];
        Error(at, "the character '" + WideToUtf8(wide.substr(i, n)) + "' (" + CodePoint(c) +
                      ") cannot be written in code page " + std::to_string(codePage_));
        return false;
      }
      i += n - 1;
    }
    Error(at, "cannot be written in code page " + std::to_string(codePage_));
    return false;
  }

  bool Integer(const json& j, const char* key, const std::string& parent, int64_t min, int64_t max, bool required,
               int64_t& out) {
    std::string at = At(parent, key);
    const json* v = Field(j, key);
    if (!v) {
      if (required) Error(at, "is missing");
      return !required;
    }
    return IntegerValue(*v, at, min, max, out);
  }

  bool IntegerValue(const json& v, const std::string& at, int64_t min, int64_t max, int64_t& out) {
    bool ok = v.is_number_integer();
    int64_t value = 0;
    if (ok && v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      ok = u <= static_cast<uint64_t>(INT64_MAX);
      value = static_cast<int64_t>(u);
    } else if (ok) {
      value = v.get<int64_t>();
    }
    if (!ok || value < min || value > max) {
      Error(at, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      return false;
    }
    out = value;
    return true;
  }

  // A Float field; null or absent is `open` (when allowed).
  bool Float(const json& j, const char* key, const std::string& parent, std::optional<float>& out, bool openAllowed) {
    std::string at = At(parent, key);
    const json* v = Field(j, key);
    out.reset();
    if (!v) {
      if (!openAllowed) Error(at, "is missing");
      return openAllowed;
    }
    if (!v->is_number()) {
      Error(at, openAllowed ? "must be a number, or null for an open bound" : "must be a number");
      return false;
    }
    double value = v->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
      Error(at, "is too large for a Float");
      return false;
    }
    float f = static_cast<float>(value);
    // The handheld stores the number as the text "%.2f" makes of it.
    const std::string given = FormatA("%.9g", value), kept = FormatA("%.2f", static_cast<double>(f));
    double back = 0;
    std::from_chars(kept.data(), kept.data() + kept.size(), back);
    if (std::fabs(back - value) > 1e-6 * std::max(1.0, std::fabs(value)))
      Warn(at, "the handheld keeps two decimals: " + given + " becomes " + kept);
    out = f;
    return true;
  }

  // An item code: a question number, "end" (6000), or 0 for none.
  bool Item(const json& j, const char* key, const std::string& parent, uint16_t& out) {
    std::string at = At(parent, key);
    const json* v = Field(j, key);
    out = 0;
    if (!v) return true;
    if (v->is_string() && EqualsNoCase(v->get_ref<const std::string&>(), "end")) {
      out = EndOfQuestionnaireCode;
      return true;
    }
    int64_t code = 0;
    if (!v->is_number_integer() || !IntegerValue(*v, at, 0, 65535, code)) {
      if (!v->is_number_integer()) Error(at, "must be a question number or \"end\"");
      return false;
    }
    out = static_cast<uint16_t>(code);
    return true;
  }

  // A jump target of question `number` (1 up): it must name a question or the end.
  void CheckTarget(uint16_t target, int number, int questionCount, const std::string& at) {
    if (target == 0 || target == EndOfQuestionnaireCode) return;
    if (target > questionCount) {
      Error(at, "names question " + std::to_string(target) + ", but the template has " + std::to_string(questionCount));
    } else if (target < number) {
      Warn(at, "points back to question " + std::to_string(target) + "; the handheld ignores it");
    }
  }

  int codePage() const { return codePage_; }

 private:
  int codePage_;
  Diagnostics& d_;
};

// False (told) when the classifier has more entries than a file holds.
bool CheckClassifierEntries(Checker& c, exchange::ClassifierDefinition& out, const std::string& at);

}  // namespace definition_checks
