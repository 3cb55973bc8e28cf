// The export of one template version's questionnaires into CSV, Excel, Stata
// and SPSS files: the rows read once from the store, the provenance columns,
// the answers with their labels, each file written whole or not at all.
#include "desktop/export/export.h"

#include <readstat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "desktop/export/missing.h"
#include "desktop/export/syntax.h"
#include "desktop/store/variable_names.h"
#include "exchange/array_format.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"

namespace exporter {

namespace {

using store::Value;

struct LabelSet {
  std::string name;
  std::vector<std::pair<int32_t, std::string>> values;
};

struct Variable {
  enum class Kind { Integer, Real, String, DateTime };
  std::string name, label;
  std::vector<std::string> earlier;  // its names under the version's earlier namings
  Kind kind = Kind::String;
  int source = -1;      // -1..-5: the provenance; -6 and below the hand-over fields; else the store column's place
  bool choice = false;  // a multiple-choice alternative: 1 chosen, 0 not, missing unanswered
  int32_t choiceCode = 0;
  int otherText = 0;     // the comment of question `otherText`, kept with the store's other texts (source)
  int labels = -1;       // index into the label sets
  bool nominal = false;  // codes: choices, yes/no, classifiers
  size_t width = 1;      // strings: bytes of the longest value
  // Integers: the range of the values held; Reals: the digits they need.
  int64_t least = 0, most = 0;
  int integerDigits = 1, decimals = 0;
  bool negative = false;
  // Pooled versions: some version has no such variable, its rows are "not applicable".
  bool notApplicable = false;
  // Missing by cause: the question behind it in its version (-1: none, or a
  // text), the values its codes for don't know, refused and skipped must not
  // be (its codes, valid intervals and the values held), the codes the
  // definition names, and the codes chosen (SPSS, --missing-codes).
  int question = -1;
  bool byCause = false;
  std::vector<std::pair<double, double>> taken;
  std::optional<int32_t> namedDontKnow, namedRefused;
  std::array<double, 3> causeCodes = {0, 0, 0};
};

// A missing cell that says why: Null with the reason's Stata tag in `integer`
// ('a': not applicable, the questionnaire's version has no such variable).
Value TaggedMissing(char tag) {
  Value v;
  v.integer = tag;
  return v;
}
char MissingTag(const Value& v) { return v.IsNull() ? static_cast<char>(v.integer) : 0; }
constexpr char NotApplicableTag = 'a';
// Missing by cause: Stata's tags, in the order of Variable::causeCodes.
constexpr char CauseTags[3] = {'d', 'r', 's'};
int CauseIndex(char tag) {
  for (int i = 0; i < 3; ++i)
    if (CauseTags[i] == tag) return i;
  return -1;
}
// SPSS has no tags: a user-missing code no answer can hold (beyond every
// 32-bit code, and no float's shortest decimal), labelled.
constexpr double SpssNotApplicable = -2147483649.0;

// The texts an export adds itself, in the template's language.
struct Texts {
  const char *yes, *no, *dontKnow, *chosen, *notChosen, *comment, *notApplicable, *refused, *skipped;
};
const Texts& TextsOf(const std::string& language) {
  static const Texts english = {
      "Yes", "No", "Don't know", "Chosen", "Not chosen", "(comment)", "Not applicable", "Refused", "Skipped"};
  static const Texts russian = {
      "\xD0\x94\xD0\xB0",
      "\xD0\x9D\xD0\xB5\xD1\x82",
      "\xD0\x9D\xD0\xB5 \xD0\xB7\xD0\xBD\xD0\xB0\xD1\x8E",
      "\xD0\x92\xD1\x8B\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBE",
      "\xD0\x9D\xD0\xB5 \xD0\xB2\xD1\x8B\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBE",
      "(\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9)",
      "\xD0\x9D\xD0\xB5\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE",
      "\xD0\x9E\xD1\x82\xD0\xBA\xD0\xB0\xD0\xB7\x20\xD0\xBE\xD1\x82\x20\xD0\xBE\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82\xD0"
      "\xB0",
      "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xBF\xD1\x83\xD1\x89\xD0\xB5\xD0\xBD\x20\xD0\xBF\xD0\xBE\x20\xD0\xBF\xD0\xB5\xD1\x80"
      "\xD0\xB5\xD1\x85\xD0\xBE\xD0\xB4\xD1\x83"};
  static const Texts ukrainian = {
      "\xD0\xA2\xD0\xB0\xD0\xBA",
      "\xD0\x9D\xD1\x96",
      "\xD0\x9D\xD0\xB5 \xD0\xB7\xD0\xBD\xD0\xB0\xD1\x8E",
      "\xD0\x92\xD0\xB8\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBE",
      "\xD0\x9D\xD0\xB5 \xD0\xB2\xD0\xB8\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBE",
      "(\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80)",
      "\xD0\x9D\xD0\xB5\x20\xD0\xB7\xD0\xB0\xD1\x81\xD1\x82\xD0\xBE\xD1\x81\xD0\xBE\xD0\xB2"
      "\xD1\x83\xD1\x94\xD1\x82\xD1\x8C\xD1\x81\xD1\x8F",
      "\xD0\x92\xD1\x96\xD0\xB4\xD0\xBC\xD0\xBE\xD0\xB2\xD0\xB0\x20\xD0\xB2\xD1\x96\xD0\xB4\x20\xD0\xB2\xD1\x96\xD0\xB4"
      "\xD0\xBF\xD0\xBE\xD0\xB2\xD1\x96\xD0\xB4\xD1\x96",
      "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xBF\xD1\x83\xD1\x89\xD0\xB5\xD0\xBD\xD0\xBE\x20\xD0\xB7\xD0\xB0\x20\xD0\xBF\xD0\xB5"
      "\xD1\x80\xD0\xB5\xD1\x85\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xBC"};
  static const Texts german = {"Ja",
                               "Nein",
                               "Wei\xC3\x9F nicht",
                               "Gew\xC3\xA4hlt",
                               "Nicht gew\xC3\xA4hlt",
                               "(Kommentar)",
                               "Nicht zutreffend",
                               "Verweigert",
                               "\xC3\x9C"
                               "bersprungen"};
  if (language == "russian") return russian;
  if (language == "ukrainian") return ukrainian;
  if (language == "german") return german;
  return english;
}

// The text cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string Cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[n] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut falls
  // inside a character, so it moves back. With the bytes 61 C3 A9 and a limit of 2, text[2] is A9,
  // n becomes 1, and only the 61 is kept.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The text cut to at most `characters` characters (code points).
std::string CutCharacters(const std::string& text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters) return text.substr(0, i);
  return text;
}

// A label set's name from any text: Cyrillic and German letters spelt in
// Latin ones, anything else that is no letter, digit or '_' as '_'.
std::string Transliterated(const std::string& utf8) {
  static const std::map<char16_t, const char*> letters = {
      {u'\u0430', "a"},  {u'\u0431', "b"},    {u'\u0432', "v"},  {u'\u0433', "g"},  {u'\u0434', "d"},
      {u'\u0435', "e"},  {u'\u0451', "e"},    {u'\u0436', "zh"}, {u'\u0437', "z"},  {u'\u0438', "i"},
      {u'\u0439', "y"},  {u'\u043A', "k"},    {u'\u043B', "l"},  {u'\u043C', "m"},  {u'\u043D', "n"},
      {u'\u043E', "o"},  {u'\u043F', "p"},    {u'\u0440', "r"},  {u'\u0441', "s"},  {u'\u0442', "t"},
      {u'\u0443', "u"},  {u'\u0444', "f"},    {u'\u0445', "kh"}, {u'\u0446', "ts"}, {u'\u0447', "ch"},
      {u'\u0448', "sh"}, {u'\u0449', "shch"}, {u'\u044A', ""},   {u'\u044B', "y"},  {u'\u044C', ""},
      {u'\u044D', "e"},  {u'\u044E', "yu"},   {u'\u044F', "ya"}, {u'\u0454', "ye"}, {u'\u0456', "i"},
      {u'\u0457', "yi"}, {u'\u0491', "g"},    {u'\u045E', "u"},  {u'\u0452', "dj"}, {u'\u0458', "j"},
      {u'\u00E4', "ae"}, {u'\u00F6', "oe"},   {u'\u00FC', "ue"}, {u'\u00DF', "ss"}};
  std::string out;
  for (char16_t c : Utf8ToWide(utf8)) {
    if (c < 0x80) {
      out += std::isalnum(c) ? static_cast<char>(c) : '_';
      continue;
    }
    const bool upper = (c >= u'\u0410' && c <= u'\u042F') || (c >= u'\u0400' && c <= u'\u040F') || c == u'\u0490' ||
                       c == u'\u00C4' || c == u'\u00D6' || c == u'\u00DC';
    char16_t lower = c;
    if (c >= u'\u0410' && c <= u'\u042F')
      lower = static_cast<char16_t>(c + 0x20);
    else if (c >= u'\u0400' && c <= u'\u040F')
      lower = static_cast<char16_t>(c + 0x50);
    else if (c == u'\u0490')
      lower = u'\u0491';
    else if (c == u'\u00C4' || c == u'\u00D6' || c == u'\u00DC')
      lower = static_cast<char16_t>(c + 0x20);
    auto found = letters.find(lower);
    if (found == letters.end()) {
      out += '_';
      continue;
    }
    std::string latin = found->second;
    if (upper && !latin.empty()) latin[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(latin[0])));
    out += latin;
  }
  return out;
}

// "YYYY-MM-DD hh:mm:ss" as the store keeps a date: seconds since 1970-01-01
// (the local time as it was recorded, no zone). False for any other text.
bool StoredDateSeconds(const std::string& t, int64_t& seconds) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (t[i] < '0' || t[i] > '9') return false;
  auto number = [&](size_t at, size_t n) { return std::stoi(t.substr(at, n)); };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  // Days from the civil date (proleptic Gregorian).
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = static_cast<unsigned>((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t civil = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  seconds = civil * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

std::string IsoDateTime(int64_t seconds) {
  const int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
  const int64_t secs = seconds - (z - 719468) * 86400;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(year), month, day,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return text;
}

// A Real as the decimal the interviewer typed: the store's double is the
// float's (stores loaded before kept its binary noise: 61.099998474121094).
double RealValue(double stored) {
  const float f = static_cast<float>(stored);
  return std::isfinite(f) ? exchange::FloatDecimalValue(f) : stored;
}

// The sources of the variables that are not answers beyond the first five.
constexpr int HandOverSource = -6;  // HandOverSource - field: a store::HandOverField
constexpr int TemplateVersionSource = -100;

// The whole model of one export: variables and value labels, and how a row
// of the store becomes the cells of a row.
struct Model {
  std::vector<Variable> variables;
  std::vector<LabelSet> labelSets;
  std::vector<std::string> columns;  // what the store is asked for
  int64_t versionId = 0;
  std::string notApplicable;  // the label of that missing value, in the template's language
  // Missing by cause: the version's navigation, the store column of each
  // question, and the labels of don't know, refused and skipped.
  std::shared_ptr<const Replay> replay;
  std::vector<int> questionSources;
  std::array<std::string, 3> causeLabels;
  mutable std::vector<Cause> causes;  // of the row being made
  // With labels in place of codes: each label set as a lookup.
  bool labelled = false;
  std::vector<std::map<int32_t, std::string>> labelLookup;

  // A code as its label (labels in place of codes); else the cell as it is.
  Value Labelled(const Variable& v, Value cell) const {
    if (!labelled || v.labels < 0 || cell.kind != Value::Kind::Integer) return cell;
    const auto& lookup = labelLookup[static_cast<size_t>(v.labels)];
    auto found = lookup.find(static_cast<int32_t>(cell.integer));
    return found == lookup.end() ? cell : Value::Text(found->second);
  }

  // Dates become seconds since 1970 (a text that is no date: missing, counted).
  std::vector<Value> Cells(const store::QuestionnaireRow& row, ExportSummary& summary) const {
    std::vector<Value> cells;
    cells.reserve(variables.size());
    // The chosen codes of each multiple-choice answer and the other texts, read once per row.
    std::vector<std::vector<int32_t>> chosen(row.answers.size());
    std::vector<bool> parsed(row.answers.size(), false);
    nlohmann::json others;
    bool othersRead = false;
    if (replay) replay->Causes(row.answers, questionSources, causes);
    for (const Variable& v : variables) {
      if (v.byCause && v.question >= 0 && v.kind != Variable::Kind::String) {
        const Cause cause = causes[static_cast<size_t>(v.question)];
        if (cause == Cause::DontKnow || cause == Cause::Refused || cause == Cause::Skipped) {
          cells.push_back(TaggedMissing(CauseTags[cause == Cause::DontKnow ? 0 : cause == Cause::Refused ? 1 : 2]));
          continue;
        }
      }
      if (v.source == TemplateVersionSource) {
        cells.push_back(Value::Int(versionId));
        continue;
      }
      if (v.source <= HandOverSource) {
        cells.push_back(row.handover[static_cast<size_t>(HandOverSource - v.source)]);
        continue;
      }
      if (v.source < 0) {
        const std::string* texts[] = {&row.file, &row.palmUser, &row.arrayName, &row.firstStored, &row.lastStored};
        const std::string& t = *texts[-v.source - 1];
        int64_t seconds = 0;
        if (t.empty())
          cells.push_back(Value::Null());
        else if (v.kind != Variable::Kind::DateTime)
          cells.push_back(Value::Text(t));
        else if (StoredDateSeconds(t, seconds))
          cells.push_back(Value::Int(seconds));
        else {
          ++summary.notDates;
          cells.push_back(Value::Null());
        }
        continue;
      }
      const Value& a = row.answers[static_cast<size_t>(v.source)];
      if (v.otherText) {
        if (!othersRead && !a.IsNull()) others = nlohmann::json::parse(a.text, nullptr, false);
        othersRead = true;
        const std::string key = std::to_string(v.otherText);
        if (others.is_object() && others.contains(key) && others[key].is_string())
          cells.push_back(Value::Text(others[key].get<std::string>()));
        else
          cells.push_back(Value::Null());
        continue;
      }
      if (v.choice) {
        if (a.IsNull()) {
          cells.push_back(Value::Null());
          continue;
        }
        const size_t k = static_cast<size_t>(v.source);
        if (!parsed[k]) {
          const char* p = a.text.c_str();
          for (char* end = nullptr;; p = end) {
            long c = std::strtol(p, &end, 10);
            if (end == p) break;
            chosen[k].push_back(static_cast<int32_t>(c));
          }
          parsed[k] = true;
        }
        const bool in = std::find(chosen[k].begin(), chosen[k].end(), v.choiceCode) != chosen[k].end();
        cells.push_back(Labelled(v, Value::Int(in ? 1 : 0)));
        continue;
      }
      if (v.kind == Variable::Kind::Real && a.kind == Value::Kind::Real)
        cells.push_back(Value::Real(RealValue(a.real)));
      else
        cells.push_back(Labelled(v, a));
    }
    return cells;
  }
};

// Label sets by name: one set serves every variable with the same labels
// under that name; other labels under a taken name get a name of their own.
int AddLabelSet(Model& m, std::map<std::string, int>& shared, const std::string& wanted,
                std::vector<std::pair<int32_t, std::string>> values) {
  std::string name = wanted;
  for (int n = 2;; ++n) {
    auto found = shared.find(name);
    if (found == shared.end()) break;
    if (m.labelSets[static_cast<size_t>(found->second)].values == values) return found->second;
    const std::string suffix = "_" + std::to_string(n);
    name = Cut(wanted, 32 - suffix.size()) + suffix;
  }
  m.labelSets.push_back({name, std::move(values)});
  return shared[name] = static_cast<int>(m.labelSets.size()) - 1;
}

// The digits a Real needs: before the point and after it, from the shortest
// decimal of its float ("61.1", "1e-07", "1.5e+10").
void NoteDigits(double value, Variable& v) {
  const std::string text = exchange::FloatDecimal(static_cast<float>(value));
  if (!std::isfinite(value)) return;
  const size_t e = text.find('e');
  const std::string mantissa = text.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
  const size_t point = mantissa.find('.');
  const int fraction = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  v.decimals = std::max(v.decimals, std::max(0, fraction - exponent));
  const double magnitude = std::fabs(value);
  const int whole = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  v.integerDigits = std::max(v.integerDigits, whole);
  v.negative = v.negative || value < 0;
}

// `measure`: the widths, ranges and digits the typed formats declare (dta,
// sav); CSV and xlsx need none of them, only which comments have no column.
bool BuildModel(store::SurveyStore& s, store::TemplateVersion& version, Model& m, std::string& error,
                bool measure = true, const Options& options = {}) {
  if (!s.Questions(version, error)) return false;
  const Texts& texts = TextsOf(version.language);
  m.notApplicable = texts.notApplicable;

  // One pass over the Reals and the other texts: the digits each Real needs,
  // and which questions hold a comment that has no column of its own.
  std::vector<std::string> scanned;
  std::map<std::string, Variable> reals;
  for (const store::StoredQuestion& q : version.questions)
    if (exchange::IsType(q.type, exchange::QuestionType::Real)) scanned.push_back(q.column);
  scanned.push_back("other_texts");
  std::map<int, size_t> otherTexts;  // question number: longest comment in bytes
  auto noteOthers = [&](const Value& other) {
    if (other.IsNull()) return true;
    nlohmann::json j = nlohmann::json::parse(other.text, nullptr, false);
    if (!j.is_object()) return true;
    for (const auto& [key, value] : j.items()) {
      if (!value.is_string()) continue;
      size_t& longest = otherTexts[std::atoi(key.c_str())];
      longest = std::max(longest, value.get<std::string>().size());
    }
    return true;
  };
  if (!measure) {
    // Only the rows with such comments, straight from the answers table.
    if (!s.engine().Query(
            "SELECT other_texts FROM " + store::QuoteIdentifier(version.answersTable) +
                " WHERE other_texts IS NOT NULL",
            {}, [&](const store::Row& r) { return noteOthers(r[0]); }, error))
      return false;
  } else if (!s.ForEachQuestionnaire(
                 version, scanned,
                 [&](const store::QuestionnaireRow& row) {
                   for (size_t i = 0; i + 1 < scanned.size(); ++i)
                     if (row.answers[i].kind == Value::Kind::Real)
                       NoteDigits(RealValue(row.answers[i].real), reals[scanned[i]]);
                   return noteOthers(row.answers.back());
                 },
                 error)) {
    return false;
  }

  std::map<std::string, int> shared;
  auto labelSet = [&](const std::string& wanted, std::vector<std::pair<int32_t, std::string>> values) {
    return AddLabelSet(m, shared, wanted, std::move(values));
  };
  const char* provenance[][2] = {{"file", "Array file"},
                                 {"palm_user", "Palm user"},
                                 {"array", "Array"},
                                 {"first_stored", "First stored"},
                                 {"last_stored", "Last stored"}};
  for (int i = 0; i < 5; ++i) {
    Variable v;
    v.name = provenance[i][0];
    v.label = provenance[i][1];
    v.source = -i - 1;
    if (i >= 3) v.kind = Variable::Kind::DateTime;
    m.variables.push_back(v);
  }
  // Which questionnaire, version, device and hand-over, and the interview's timings.
  m.versionId = version.number;  // as report and --template NAME@N number it
  struct {
    const char* name;
    const char* label;
    int source;
    Variable::Kind kind;
    size_t width;  // strings; 0: the longest stored
  } const handover[] = {
      {"questionnaire_id", "Questionnaire (record hash)", HandOverSource - store::RecordHashField,
       Variable::Kind::String, 64},
      {"template_version", "Template version", TemplateVersionSource, Variable::Kind::Integer, 0},
      {"device", "Device", HandOverSource - store::DeviceField, Variable::Kind::String, 32},
      {"device_name", "Device name or Palm user", HandOverSource - store::DeviceNameField, Variable::Kind::String, 0},
      {"handover", "Hand-over", HandOverSource - store::SequenceField, Variable::Kind::Integer, 0},
      {"status", "Status", HandOverSource - store::StatusField, Variable::Kind::String, 7},
      {"ignored_rules", "Rules whose errors were ignored", HandOverSource - store::IgnoredRulesField,
       Variable::Kind::String, 0},
      {"interview_start", "Interview start (device clock)", HandOverSource - store::InterviewStartField,
       Variable::Kind::String, 19},
      {"interview_end", "Interview end (device clock)", HandOverSource - store::InterviewEndField,
       Variable::Kind::String, 19},
      {"duration", "Interview duration (active seconds)", HandOverSource - store::DurationField,
       Variable::Kind::Integer, 0},
      {"loaded_at", "Loaded at (UTC)", HandOverSource - store::LoadedAtField, Variable::Kind::String, 20},
  };
  for (const auto& h : handover) {
    Variable v;
    v.name = h.name;
    v.label = h.label;
    v.source = h.source;
    v.kind = h.kind;
    v.width = h.width;
    // Counts and numbers the store does not bound: storage and formats wide enough for any.
    v.least = -(int64_t{1} << 53);
    v.most = int64_t{1} << 53;
    m.variables.push_back(v);
  }
  // Names taken, so that a comment variable the data calls for takes none of them.
  std::set<std::string> taken;
  for (const Variable& v : m.variables) taken.insert(v.name);
  for (const store::StoredQuestion& q : version.questions) {
    taken.insert(q.column);
    if (!q.commentColumn.empty()) taken.insert(q.commentColumn);
    if (exchange::IsType(q.type, exchange::QuestionType::MultipleChoice) && !q.IsClassifier())
      for (const store::StoredAlternative& a : q.alternatives) {
        const std::string suffix = "_" + std::to_string(a.code);
        taken.insert(Cut(q.column, 32 - suffix.size()) + suffix);
      }
  }
  int otherSource = -1;
  if (options.missingByCause) {
    auto replay = std::make_shared<Replay>();
    if (!replay->Load(s, version, error)) return false;
    m.replay = replay;
    m.causeLabels = {texts.dontKnow, texts.refused, texts.skipped};
  }
  for (const store::StoredQuestion& q : version.questions) {
    const int source = static_cast<int>(m.columns.size());
    m.columns.push_back(q.column);
    Variable v;
    v.name = q.column;
    v.earlier = q.earlierColumns;
    v.label = q.text;
    v.source = source;
    if (m.replay) {
      const size_t index = m.questionSources.size();
      m.questionSources.push_back(source);
      v.question = static_cast<int>(index);
      v.byCause = !exchange::IsType(q.type, exchange::QuestionType::Text);
      for (const store::StoredAlternative& a : q.alternatives) v.taken.push_back({a.code, a.code});
      for (const AnswerRange& r : m.replay->ValidRanges(index)) v.taken.push_back({r.from, r.to});
      if (!q.dontKnowCodes.empty()) v.namedDontKnow = q.dontKnowCodes.front();
      if (exchange::IsType(q.type, exchange::QuestionType::YesNoDontKnow)) v.namedDontKnow = 3;
      if (!q.refusedCodes.empty()) v.namedRefused = q.refusedCodes.front();
    }
    const uint8_t type = q.IsClassifier() ? exchange::TypeCode(exchange::QuestionType::Classifier) : q.type;
    switch (static_cast<exchange::QuestionType>(type)) {
      case exchange::QuestionType::SingleChoice: {
        std::vector<std::pair<int32_t, std::string>> values;
        for (const store::StoredAlternative& a : q.alternatives) values.push_back({a.code, a.name});
        v.kind = Variable::Kind::Integer;
        v.nominal = true;
        v.labels = labelSet(q.column, values);
        m.variables.push_back(v);
        break;
      }
      case exchange::QuestionType::YesNo:
      case exchange::QuestionType::YesNoDontKnow:
        v.kind = Variable::Kind::Integer;
        v.nominal = true;
        v.labels = exchange::IsType(type, exchange::QuestionType::YesNo)
                       ? labelSet("yesno", {{1, texts.yes}, {2, texts.no}})
                       : labelSet("yesnodk", {{1, texts.yes}, {2, texts.no}, {3, texts.dontKnow}});
        m.variables.push_back(v);
        break;
      case exchange::QuestionType::Text: m.variables.push_back(v); break;
      case exchange::QuestionType::Real: {
        v.kind = Variable::Kind::Real;
        const Variable& digits = reals[q.column];
        v.integerDigits = digits.integerDigits;
        v.decimals = digits.decimals;
        v.negative = digits.negative;
        m.variables.push_back(v);
        break;
      }
      case exchange::QuestionType::MultipleChoice:
        if (options.choiceCodes) {  // the chosen codes as the store keeps them: "1 4 7"
          m.variables.push_back(v);
          break;
        }
        for (const store::StoredAlternative& a : q.alternatives) {
          Variable c = v;
          c.name = store::ChoiceVariableName(q.column, a.code);
          c.earlier.clear();
          for (const std::string& earlier : q.earlierColumns)
            c.earlier.push_back(store::ChoiceVariableName(earlier, a.code));
          c.label = q.text + ": " + a.name;
          c.kind = Variable::Kind::Integer;
          c.nominal = true;
          c.choice = true;
          c.choiceCode = a.code;
          // The dummies' codes are 0 and 1, whatever codes the question names.
          c.taken = {{0, 1}};
          c.namedDontKnow.reset();
          c.namedRefused.reset();
          c.labels = labelSet("chosen", {{0, texts.notChosen}, {1, texts.chosen}});
          m.variables.push_back(c);
        }
        break;
      case exchange::QuestionType::Integer:
        v.kind = Variable::Kind::Integer;
        m.variables.push_back(v);
        break;
      default: {
        v.kind = Variable::Kind::Integer;
        if (q.IsClassifier()) {
          v.nominal = true;
          std::vector<store::StoredAlternative> values;
          if (!s.ClassifierValues(q.classifier, values, error)) return false;
          std::vector<std::pair<int32_t, std::string>> labels;
          for (const store::StoredAlternative& a : values) labels.push_back({a.code, a.name});
          // A label set's name must be a valid name: the classifier's may not be.
          if (!labels.empty()) v.labels = labelSet(Cut("c_" + Transliterated(q.classifier), 32), labels);
        }
        m.variables.push_back(v);
      }
    }
    if (!q.commentColumn.empty()) {
      Variable c;
      c.name = q.commentColumn;
      for (const std::string& earlier : q.earlierColumns) c.earlier.push_back(store::CommentVariableName(earlier));
      c.label = q.text + " " + texts.comment;
      c.source = static_cast<int>(m.columns.size());
      m.columns.push_back(q.commentColumn);
      m.variables.push_back(c);
    } else if (auto other = otherTexts.find(q.number);
               other != otherTexts.end() && !exchange::IsType(q.type, exchange::QuestionType::Text)) {
      // A comment the template has no column for: it is in the data, so it is exported.
      if (otherSource < 0) {
        otherSource = static_cast<int>(m.columns.size());
        m.columns.push_back("other_texts");
      }
      Variable c;
      const std::string wanted = Cut(q.column, 27) + "_text";
      c.name = wanted;
      for (int n = 2; taken.count(c.name); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        c.name = Cut(wanted, 32 - suffix.size()) + suffix;
      }
      taken.insert(c.name);
      c.label = q.text + " " + texts.comment;
      c.source = otherSource;
      c.otherText = q.number;
      c.width = std::max<size_t>(other->second, 1);
      m.variables.push_back(c);
    }
  }

  // The supervisor's current decision, after the answers: it may change long
  // after the interview. A question registered under that name keeps it.
  Variable review;
  review.name = "review";
  for (int n = 2; taken.count(review.name); ++n) review.name = "review_" + std::to_string(n);
  review.label = "Review (approved, rejected, or empty while not reviewed)";
  review.source = HandOverSource - store::ReviewField;
  review.width = 8;
  m.variables.push_back(review);

  // One pass of the database over the rest: the range of every integer and
  // the longest value of every text.
  std::string select;
  std::vector<Variable*> measured;
  for (Variable& v : m.variables) {
    if (v.source < 0 || v.otherText || v.choice) continue;
    const std::string column = store::QuoteIdentifier(m.columns[static_cast<size_t>(v.source)]);
    if (v.kind == Variable::Kind::Integer)
      select += (select.empty() ? "" : ", ") + ("min(" + column + "), max(" + column + ")");
    else if (v.kind == Variable::Kind::String)
      select += (select.empty() ? "" : ", ") + ("max(" + s.engine().ByteLength(column) + ")");
    else
      continue;
    measured.push_back(&v);
  }
  if (measure && !measured.empty() &&
      !s.engine().Query(
          "SELECT " + select + " FROM " + store::QuoteIdentifier(version.answersTable), {},
          [&](const store::Row& r) {
            size_t at = 0;
            for (Variable* v : measured) {
              if (v->kind == Variable::Kind::Integer) {
                v->least = r[at].AsInt();
                v->most = r[at + 1].AsInt();
                at += 2;
              } else {
                v->width = static_cast<size_t>(std::max<int64_t>(r[at++].AsInt(), 1));
              }
            }
            return false;
          },
          error))
    return false;
  if (options.labels) {
    m.labelled = true;
    for (const LabelSet& l : m.labelSets) m.labelLookup.emplace_back(l.values.begin(), l.values.end());
  }
  // The values held, which no code of a missing answer may be.
  for (Variable& v : m.variables) {
    if (!v.byCause || !measure) continue;
    if (v.kind == Variable::Kind::Integer && !v.choice) {
      v.taken.push_back({static_cast<double>(v.least), static_cast<double>(v.most)});
    } else if (v.kind == Variable::Kind::Real) {
      const double bound = std::pow(10.0, v.integerDigits);
      v.taken.push_back({v.negative ? -bound : 0.0, bound});
    }
  }
  for (Variable& v : m.variables) {
    if (v.choice) v.most = 1;
    if (!measure || v.source >= 0 || v.kind != Variable::Kind::String) continue;
    const char* column[] = {"file", "palm_user", "array_name"};
    int64_t bytes = 0;
    if (v.source <= HandOverSource) {
      if (v.width > 1) continue;  // known
      const bool name = v.source == HandOverSource - store::DeviceNameField;
      const std::string sql =
          name ? "SELECT max(" + s.engine().ByteLength("coalesce(device_name, palm_user)") + ") FROM handovers"
               : "SELECT max(" + s.engine().ByteLength("ignored_rules") + ") FROM handover_questionnaires";
      if (!s.engine().Query(
              sql, {},
              [&](const store::Row& r) {
                bytes = r[0].AsInt();
                return false;
              },
              error))
        return false;
    } else if (!s.engine().Query(
                   "SELECT max(" + s.engine().ByteLength(column[-v.source - 1]) + ") FROM loads WHERE template_id = ?",
                   {Value::Int(version.id)},
                   [&](const store::Row& r) {
                     bytes = r[0].AsInt();
                     return false;
                   },
                   error)) {
      return false;
    }
    v.width = static_cast<size_t>(std::max<int64_t>(bytes, 1));
  }
  return true;
}

// What a variable holds, as a conflict between versions names it.
const char* HeldAs(const Variable& v) {
  if (v.labels >= 0) return "codes";
  switch (v.kind) {
    case Variable::Kind::Integer: return "whole numbers";
    case Variable::Kind::Real: return "numbers";
    case Variable::Kind::DateTime: return "date-times";
    case Variable::Kind::String: break;
  }
  return "texts";
}

// Several versions' models as one: a variable of the same name is one
// column (whole numbers and numbers meet as numbers, label sets join), in
// the order the versions ask them; `maps[k][i]` is the variable of version
// k behind column i, -1 where that version has none. False, with each
// conflict in `conflicts`, when versions give one name what cannot be one
// column: other kinds of values, or one code with other labels.
bool PoolModels(const std::vector<store::TemplateVersion*>& versions, const std::vector<Model>& models, Model& pooled,
                std::vector<std::vector<int>>& maps, std::vector<std::string>& conflicts,
                std::vector<std::string>& textsChanged) {
  const std::string vn = "version ";
  auto number = [&](size_t k) { return vn + std::to_string(versions[k]->number); };
  // A multiple-choice question's alternatives are the meaning of its dummies' codes.
  std::map<std::string, std::pair<size_t, std::map<int32_t, std::string>>> alternatives;
  for (size_t k = 0; k < versions.size(); ++k)
    for (const store::StoredQuestion& q : versions[k]->questions) {
      if (!exchange::IsType(q.type, exchange::QuestionType::MultipleChoice) || q.IsClassifier()) continue;
      std::map<int32_t, std::string> codes;
      for (const store::StoredAlternative& a : q.alternatives) codes[a.code] = a.name;
      auto [first, added] = alternatives.emplace(q.column, std::make_pair(k, codes));
      if (added) continue;
      for (const auto& [code, name] : codes)
        if (auto other = first->second.second.find(code); other != first->second.second.end() && other->second != name)
          conflicts.push_back(q.column + ": alternative " + std::to_string(code) + " is '" + other->second + "' in " +
                              number(first->second.first) + " and '" + name + "' in " + number(k));
    }

  // The columns, each version's own inserted after the one it follows there.
  std::vector<std::string> order;
  std::map<std::string, std::vector<int>> where;  // name: its variable in each version
  for (size_t k = 0; k < models.size(); ++k) {
    size_t at = 0;
    for (size_t i = 0; i < models[k].variables.size(); ++i) {
      const std::string& name = models[k].variables[i].name;
      auto found = where.find(name);
      if (found == where.end()) {
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), name);
        found = where.emplace(name, std::vector<int>(models.size(), -1)).first;
        ++at;
      } else {
        at = static_cast<size_t>(std::find(order.begin(), order.end(), name) - order.begin()) + 1;
      }
      found->second[k] = static_cast<int>(i);
    }
  }

  pooled = Model();
  pooled.columns.clear();
  pooled.notApplicable = models.back().notApplicable;
  pooled.causeLabels = models.back().causeLabels;
  pooled.labelled = models.back().labelled;
  maps.assign(models.size(), std::vector<int>());
  std::map<std::string, int> shared;
  for (const std::string& name : order) {
    const std::vector<int>& in = where[name];
    // The latest version's variable leads: its label and label set's name.
    size_t lead = models.size();
    while (in[lead - 1] < 0) --lead;
    --lead;
    Variable v = models[lead].variables[static_cast<size_t>(in[lead])];
    std::map<int32_t, std::pair<size_t, std::string>> labels;  // code: the first version labelling it so
    std::string labelSetName;
    bool changed = false;
    for (size_t k = 0; k < models.size(); ++k) {
      if (in[k] < 0) {
        v.notApplicable = true;
        continue;
      }
      const Variable& o = models[k].variables[static_cast<size_t>(in[k])];
      const bool numbers = (o.kind == Variable::Kind::Integer || o.kind == Variable::Kind::Real) &&
                           (v.kind == Variable::Kind::Integer || v.kind == Variable::Kind::Real);
      if ((o.kind != v.kind && !numbers) || (o.labels >= 0) != (v.labels >= 0) || o.choice != v.choice) {
        conflicts.push_back(name + " holds " + HeldAs(o) + " in " + number(k) + " and " + HeldAs(v) + " in " +
                            number(lead));
        continue;
      }
      if (o.kind == Variable::Kind::Real) v.kind = Variable::Kind::Real;
      v.least = std::min(v.least, o.least);
      v.most = std::max(v.most, o.most);
      v.width = std::max(v.width, o.width);
      v.integerDigits = std::max(v.integerDigits, o.integerDigits);
      v.decimals = std::max(v.decimals, o.decimals);
      v.negative = v.negative || o.negative;
      v.nominal = v.nominal || o.nominal;
      v.byCause = v.byCause || o.byCause;
      if (k != lead) v.taken.insert(v.taken.end(), o.taken.begin(), o.taken.end());
      if (o.namedDontKnow != v.namedDontKnow) v.namedDontKnow.reset();
      if (o.namedRefused != v.namedRefused) v.namedRefused.reset();
      for (const std::string& e : o.earlier)
        if (std::find(v.earlier.begin(), v.earlier.end(), e) == v.earlier.end()) v.earlier.push_back(e);
      changed = changed || o.label != v.label;
      if (o.labels < 0) continue;
      const LabelSet& set = models[k].labelSets[static_cast<size_t>(o.labels)];
      if (k == lead) labelSetName = set.name;
      for (const auto& [code, text] : set.values) {
        auto [found, added] = labels.emplace(code, std::make_pair(k, text));
        if (!added && found->second.second != text)
          conflicts.push_back(name + ": code " + std::to_string(code) + " is '" + found->second.second + "' in " +
                              number(found->second.first) + " and '" + text + "' in " + number(k));
      }
    }
    if (changed) textsChanged.push_back(name);
    if (v.kind == Variable::Kind::Real) {  // whole numbers of a version that asked for them
      const int whole = static_cast<int>(std::max(std::to_string(-v.least).size(), std::to_string(v.most).size()));
      v.integerDigits = std::max(v.integerDigits, whole);
      v.negative = v.negative || v.least < 0;
    }
    if (v.labels >= 0) {
      std::vector<std::pair<int32_t, std::string>> values;
      for (const auto& [code, first] : labels) values.push_back({code, first.second});
      v.labels = AddLabelSet(pooled, shared, labelSetName, std::move(values));
    }
    pooled.variables.push_back(v);
    for (size_t k = 0; k < models.size(); ++k) maps[k].push_back(in[k]);
  }
  if (pooled.labelled)
    for (const LabelSet& l : pooled.labelSets) pooled.labelLookup.emplace_back(l.values.begin(), l.values.end());
  return conflicts.empty();
}

// The codes SPSS (and --missing-codes) give don't know, refused and skipped
// answers: the code the definition names, else the first of -98, -99, -97;
// 98, 99, 97; -998, -999, -997; ... that is none of the variable's codes, no
// value of its valid intervals and none of the values it holds. Variables of
// one label set share codes, as they share its labels.
void AssignCauseCodes(Model& m) {
  std::map<int, std::vector<Variable*>> groups;  // by label set; unlabelled ones each alone
  int alone = -1;
  for (Variable& v : m.variables)
    if (v.byCause && v.kind != Variable::Kind::String && v.kind != Variable::Kind::DateTime)
      groups[v.labels >= 0 ? v.labels : --alone].push_back(&v);
  for (auto& [set, members] : groups) {
    std::vector<std::pair<double, double>> taken;
    std::optional<int32_t> named[2] = {members[0]->namedDontKnow, members[0]->namedRefused};
    for (Variable* v : members) {
      taken.insert(taken.end(), v->taken.begin(), v->taken.end());
      if (v->namedDontKnow != named[0]) named[0].reset();
      if (v->namedRefused != named[1]) named[1].reset();
    }
    if (set >= 0)
      for (const auto& [code, text] : m.labelSets[static_cast<size_t>(set)].values) taken.push_back({code, code});
    auto free = [&](double x) {
      for (int i = 0; i < 2; ++i)
        if (named[i] && *named[i] == x) return false;
      for (const auto& [from, to] : taken)
        if (from <= x && x <= to) return false;
      return true;
    };
    std::array<double, 3> codes = {0, 0, 0};
    for (double power = 100;; power *= 10) {
      bool found = false;
      for (double sign : {-1.0, 1.0}) {
        codes = {sign * (power - 2), sign * (power - 1), sign * (power - 3)};
        for (int i = 0; i < 2; ++i)
          if (named[i]) codes[static_cast<size_t>(i)] = *named[i];
        found = true;
        for (int i = 0; i < 3; ++i)
          if (!(i < 2 && named[i]) && !free(codes[static_cast<size_t>(i)])) found = false;
        if (found) break;
      }
      if (found || power > 1e15) break;
    }
    for (Variable* v : members) v->causeCodes = codes;
  }
}

bool ByCause(const Variable& v) {
  return v.byCause && v.kind != Variable::Kind::String && v.kind != Variable::Kind::DateTime;
}

int Digits(int64_t v) { return static_cast<int>(std::to_string(v).size()); }

// The display format of a number or date-time in Stata or SPSS: as wide as
// its values (and, in SPSS, its user-missing codes) need.
std::string DisplayFormat(const Variable& v, bool stata) {
  switch (v.kind) {
    case Variable::Kind::Integer: {
      int n = std::max(Digits(v.least), Digits(v.most));
      if (!stata && v.notApplicable) n = std::max(n, Digits(static_cast<int64_t>(SpssNotApplicable)));
      if (!stata && ByCause(v))
        for (double code : v.causeCodes) n = std::max(n, Digits(static_cast<int64_t>(code)));
      return stata ? "%" + std::to_string(std::max(n, 1)) + ".0f" : "F" + std::to_string(std::max(n, 1)) + ".0";
    }
    case Variable::Kind::Real: {
      const int decimals = std::min(v.decimals, 16);
      int n = (v.negative ? 1 : 0) + v.integerDigits + (decimals ? decimals + 1 : 0);
      if (!stata && v.notApplicable)
        n = std::max(n, Digits(static_cast<int64_t>(SpssNotApplicable)) + (decimals ? decimals + 1 : 0));
      if (!stata && ByCause(v))
        for (double code : v.causeCodes)
          n = std::max(n, Digits(static_cast<int64_t>(code)) + (decimals ? decimals + 1 : 0));
      if (n > 40) return stata ? "%16.0g" : "E16.8";
      return (stata ? "%" : "F") + std::to_string(std::max(n, 1)) + "." + std::to_string(decimals) + (stata ? "f" : "");
    }
    case Variable::Kind::DateTime: return stata ? "%tc" : "DATETIME20";
    case Variable::Kind::String: break;
  }
  return "";
}

// SPSS holds three user-missing codes, or a range and one code: with "not
// applicable" as a fourth, a range over them all when no other value lies in
// it, else a range over the three causes' codes and the fourth alone, else
// the three causes' codes alone (a "not applicable" cell then is no missing value).
struct SpssMissing {
  bool range = false;
  double from = 0, to = 0;
  std::vector<double> codes;
};
SpssMissing SpssMissingOf(const Variable& v) {
  SpssMissing out;
  if (!ByCause(v)) {
    if (v.notApplicable && v.kind != Variable::Kind::String) out.codes = {SpssNotApplicable};
    return out;
  }
  const std::array<double, 3>& codes = v.causeCodes;
  if (!v.notApplicable) {
    out.codes.assign(codes.begin(), codes.end());
    return out;
  }
  auto free = [&](double from, double to) {
    for (const auto& [lo, hi] : v.taken) {
      if (hi < from || lo > to) continue;
      // Only the named codes, which are missing themselves, may lie in it.
      const bool named =
          lo == hi && ((v.namedDontKnow && *v.namedDontKnow == lo) || (v.namedRefused && *v.namedRefused == lo));
      if (!named) return false;
    }
    return true;
  };
  const double lo = *std::min_element(codes.begin(), codes.end()), hi = *std::max_element(codes.begin(), codes.end());
  if (free(std::min(lo, SpssNotApplicable), std::max(hi, SpssNotApplicable))) {
    out.range = true;
    out.from = std::min(lo, SpssNotApplicable);
    out.to = std::max(hi, SpssNotApplicable);
  } else if (free(lo, hi)) {
    out.range = true;
    out.from = lo;
    out.to = hi;
    out.codes = {SpssNotApplicable};
  } else {
    out.codes.assign(codes.begin(), codes.end());
  }
  return out;
}

class Writer {
 public:
  explicit Writer(ExportSummary& summary) : summary_(summary) {}
  virtual ~Writer() = default;
  virtual bool Begin(const Model& m, int64_t rows, std::string& error) = 0;
  virtual bool Row(const std::vector<Value>& cells, std::string& error) = 0;
  virtual bool End(std::string& error) = 0;

 protected:
  // `text` cut to `bytes`, counted when it had to be.
  std::string CutText(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    ++summary_.textsCut;
    return Cut(text, bytes);
  }
  std::string CutLabel(const std::string& text, size_t bytes, bool characters = false) {
    std::string cut = characters ? CutCharacters(text, bytes) : Cut(text, bytes);
    if (cut.size() != text.size()) ++summary_.labelsCut;
    return cut;
  }
  ExportSummary& summary_;
};

// CSV and Excel with --missing-codes: what stands in a missing cell that says
// why (a code, or with labels its label); NULL for a plain missing cell.
Value MissingCell(const Model& m, const Variable& v, const Value& cell) {
  const char tag = MissingTag(cell);
  const int cause = CauseIndex(tag);
  if (cause >= 0 && v.byCause)
    return m.labelled ? Value::Text(m.causeLabels[static_cast<size_t>(cause)])
                      : Value::Int(static_cast<int64_t>(v.causeCodes[static_cast<size_t>(cause)]));
  if (tag == NotApplicableTag)
    return m.labelled ? Value::Text(m.notApplicable) : Value::Int(static_cast<int64_t>(SpssNotApplicable));
  return Value::Null();
}

// For numeric values only: any kind other than Integer is formatted from the real member, so
// callers rule out null and text first.
std::string NumberText(const Value& v) {
  return v.kind == Value::Kind::Integer ? std::to_string(v.integer) : store::FormatReal(v.real);
}

// A text a spreadsheet opening the CSV would read as a formula (or, after a
// tab or CR, could): "=HYPERLINK(...)" must stay a text.
bool LooksLikeFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

class CsvWriter : public Writer {
 public:
  CsvWriter(FILE* f, const Options& options, ExportSummary& summary)
      : Writer(summary),
        f_(f),
        raw_(options.csvRaw),
        delimiter_(options.delimiter),
        decimalComma_(options.decimalComma),
        bom_(options.bom),
        missingCodes_(options.missingCodes) {
    special_ = std::string(1, delimiter_) + "\"\r\n";
  }
  bool Begin(const Model& m, int64_t, std::string& error) override {
    model_ = &m;
    if (bom_ && std::fwrite("\xEF\xBB\xBF", 1, 3, f_) != 3) {
      error = "cannot write the file";
      return false;
    }
    std::vector<Value> names;
    for (const Variable& v : m.variables) names.push_back(Value::Text(v.name));
    const bool ok = Line(names, error);
    header_ = true;
    return ok;
  }
  bool Row(const std::vector<Value>& cells, std::string& error) override { return Line(cells, error); }
  bool End(std::string&) override { return true; }

 private:
  bool Line(const std::vector<Value>& cells, std::string& error) {
    line_.clear();
    Value code;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line_ += delimiter_;
      const Value* cell = &cells[i];
      if (cell->IsNull() && missingCodes_ && header_) {
        code = MissingCell(*model_, model_->variables[i], *cell);
        cell = &code;
      }
      const Value& c = *cell;
      if (c.IsNull()) continue;
      if (c.kind != Value::Kind::Text) {
        if (c.kind == Value::Kind::Integer && model_->variables[i].kind == Variable::Kind::DateTime) {
          line_ += IsoDateTime(c.integer);
          continue;
        }
        std::string number = NumberText(c);
        if (decimalComma_) std::replace(number.begin(), number.end(), '.', ',');
        line_ += number;
        continue;
      }
      const bool guarded = !raw_ && LooksLikeFormula(c.text);
      if (c.text.find_first_of(special_) == std::string::npos) {
        if (guarded) line_ += '\'';
        line_ += c.text;
        continue;
      }
      line_ += '"';
      if (guarded) line_ += '\'';
      for (char ch : c.text) {
        if (ch == '"') line_ += '"';
        line_ += ch;
      }
      line_ += '"';
    }
    line_ += "\r\n";
    if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size()) {
      error = "cannot write the file";
      return false;
    }
    return true;
  }

  FILE* f_;
  const bool raw_;
  const char delimiter_;
  const bool decimalComma_, bom_, missingCodes_;
  bool header_ = false;  // written: the lines are rows
  std::string special_;  // what makes a text quoted
  const Model* model_ = nullptr;
  std::string line_;
};

// ReadStat calls this for all its output, with the FILE given to begin_writing as ctx. A count
// below len tells it that the write failed.
ssize_t WriteBytes(const void* data, size_t len, void* ctx) {
  return static_cast<ssize_t>(std::fwrite(data, 1, len, static_cast<FILE*>(ctx)));
}

// Stata's long holds -2,147,483,647 to 2,147,483,620; the codes above are its missing values.
constexpr int64_t StataLongMin = -2147483647, StataLongMax = 2147483620;
// Seconds from the epochs of Stata (1960-01-01) and SPSS (1582-10-14) to 1970-01-01.
constexpr int64_t StataEpochSeconds = 315619200, SpssEpochSeconds = 12219379200;

// Stata's str# holds 2045 bytes; a longer text goes to a strL.
bool IsStrL(const Variable& v) { return v.kind == Variable::Kind::String && v.width > 2045; }

class ReadstatWriter : public Writer {
 public:
  ReadstatWriter(FILE* f, bool stata, ExportSummary& summary)
      : Writer(summary), f_(f), stata_(stata), w_(readstat_writer_init()) {
    readstat_set_data_writer(w_, &WriteBytes);
  }
  ~ReadstatWriter() override { readstat_writer_free(w_); }

  // Stata: the texts of a strL variable, row by row, before Begin (the
  // library wants every strL before the first row).
  void LongTexts(size_t variable, const std::vector<std::string>& texts) { longTexts_[variable] = texts; }

  bool Begin(const Model& m, int64_t rows, std::string& error) override {
    model_ = &m;
    for (const auto& [variable, texts] : longTexts_)
      for (const std::string& text : texts) refs_[variable].push_back(readstat_add_string_ref(w_, text.c_str()));
    empty_ = readstat_add_string_ref(w_, "");
    // Stata 14 and later (format 118) and SPSS both keep UTF-8.
    // Pooled versions: the sets of variables some version has not get the label of "not applicable".
    std::vector<char> withNotApplicable(m.labelSets.size(), 0);
    bool unlabelledNotApplicable = false;
    for (const Variable& v : m.variables) {
      if (!v.notApplicable || v.kind == Variable::Kind::String) continue;
      if (v.labels >= 0)
        withNotApplicable[static_cast<size_t>(v.labels)] = 1;
      else
        unlabelledNotApplicable = true;
    }
    // Missing by cause: the sets of such variables label don't know, refused and skipped.
    std::vector<const Variable*> withCauses(m.labelSets.size(), nullptr);
    for (const Variable& v : m.variables)
      if (ByCause(v) && v.labels >= 0) withCauses[static_cast<size_t>(v.labels)] = &v;
    std::vector<readstat_label_set_t*> sets;
    for (size_t i = 0; i < m.labelSets.size(); ++i) {
      const LabelSet& l = m.labelSets[i];
      readstat_label_set_t* set =
          readstat_add_label_set(w_, stata_ ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE, l.name.c_str());
      for (const auto& [code, text] : l.values) {
        if (stata_ && (code < StataLongMin || code > StataLongMax)) {
          ++summary_.labelsDropped;
          continue;
        }
        const std::string label = CutLabel(text, stata_ ? 32000 : 120);
        if (stata_)
          readstat_label_int32_value(set, code, label.c_str());
        else
          readstat_label_double_value(set, code, label.c_str());
      }
      if (withNotApplicable[i]) {
        if (stata_)
          readstat_label_tagged_value(set, NotApplicableTag, m.notApplicable.c_str());
        else
          readstat_label_double_value(set, SpssNotApplicable, m.notApplicable.c_str());
      }
      if (withCauses[i]) LabelCauses(m, *withCauses[i], set, &l);
      sets.push_back(set);
    }
    // Numbers without labels of their own get a set for their causes alone,
    // one for each codes (and "not applicable") they need.
    std::map<std::pair<std::array<double, 3>, bool>, readstat_label_set_t*> causeSets;
    auto causeSet = [&](const Variable& v) {
      readstat_label_set_t*& set = causeSets[{stata_ ? std::array<double, 3>{} : v.causeCodes, v.notApplicable}];
      if (set) return set;
      std::string name = "missing";
      auto taken = [&](const std::string& n) {
        return std::any_of(m.labelSets.begin(), m.labelSets.end(), [&](const LabelSet& l) { return l.name == n; }) ||
               causeSetNames_.count(n) || n.rfind("notapplicable", 0) == 0;
      };
      for (int n = 2; taken(name); ++n) name = "missing_" + std::to_string(n);
      causeSetNames_.insert(name);
      set = readstat_add_label_set(w_, stata_ ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE, name.c_str());
      LabelCauses(m, v, set, nullptr);
      if (v.notApplicable) {
        if (stata_)
          readstat_label_tagged_value(set, NotApplicableTag, m.notApplicable.c_str());
        else
          readstat_label_double_value(set, SpssNotApplicable, m.notApplicable.c_str());
      }
      return set;
    };
    // SPSS shows a user-missing code by its label: numbers get a set for it alone.
    readstat_label_set_t* notApplicableSet = nullptr;
    if (!stata_ && unlabelledNotApplicable) {
      std::string name = "notapplicable";
      for (int n = 2;
           std::any_of(m.labelSets.begin(), m.labelSets.end(), [&](const LabelSet& l) { return l.name == name; }); ++n)
        name = "notapplicable_" + std::to_string(n);
      notApplicableSet = readstat_add_label_set(w_, READSTAT_TYPE_DOUBLE, name.c_str());
      readstat_label_double_value(notApplicableSet, SpssNotApplicable, m.notApplicable.c_str());
    }
    for (const Variable& v : m.variables) {
      readstat_type_t type = READSTAT_TYPE_STRING;
      size_t width = 0;
      std::string format;
      const std::string sign = v.negative || v.least < 0 ? "-" : "";
      format = DisplayFormat(v, stata_);
      switch (v.kind) {
        case Variable::Kind::Integer: {
          // Each variable's storage from the values it holds: long while they all fit.
          const bool fits = v.least >= StataLongMin && v.most <= StataLongMax;
          type = stata_ && fits ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE;
          break;
        }
        case Variable::Kind::Real:
        case Variable::Kind::DateTime: type = READSTAT_TYPE_DOUBLE; break;
        case Variable::Kind::String:
          if (stata_ && IsStrL(v)) {
            type = READSTAT_TYPE_STRING_REF;
          } else {
            width = std::min<size_t>(v.width, stata_ ? 2045 : 32767);
          }
          break;
      }
      readstat_variable_t* variable = readstat_add_variable(w_, v.name.c_str(), type, width);
      // Stata's labels hold 80 characters, SPSS's 255 bytes.
      readstat_variable_set_label(variable, CutLabel(v.label, stata_ ? 80 : 255, stata_).c_str());
      if (!format.empty()) readstat_variable_set_format(variable, format.c_str());
      readstat_variable_set_measure(variable, v.kind == Variable::Kind::Real || v.kind == Variable::Kind::DateTime ||
                                                      (v.kind == Variable::Kind::Integer && !v.nominal)
                                                  ? READSTAT_MEASURE_SCALE
                                                  : READSTAT_MEASURE_NOMINAL);
      if (v.labels >= 0) readstat_variable_set_label_set(variable, sets[static_cast<size_t>(v.labels)]);
      const bool causes = ByCause(v) && type != READSTAT_TYPE_STRING;
      if (!stata_ && causes) {
        DeclareMissing(v, variable);
      } else if (!stata_ && v.notApplicable && type != READSTAT_TYPE_STRING) {
        readstat_variable_add_missing_double_value(variable, SpssNotApplicable);
      }
      if (causes && v.labels < 0)
        readstat_variable_set_label_set(variable, causeSet(v));
      else if (!stata_ && v.notApplicable && type != READSTAT_TYPE_STRING && v.labels < 0)
        readstat_variable_set_label_set(variable, notApplicableSet);
      variables_.push_back(variable);
      widths_.push_back(width);
    }
    if (stata_) readstat_writer_set_file_format_version(w_, 118);
    readstat_error_t e = stata_ ? readstat_begin_writing_dta(w_, f_, static_cast<long>(rows))
                                : readstat_begin_writing_sav(w_, f_, static_cast<long>(rows));
    if (e == READSTAT_OK) e = readstat_validate_metadata(w_);
    for (size_t i = 0; e == READSTAT_OK && i < variables_.size(); ++i) {
      e = readstat_validate_variable(w_, variables_[i]);
      if (e != READSTAT_OK) error = "variable '" + m.variables[i].name + "': ";
    }
    return Check(e, error);
  }

  bool Row(const std::vector<Value>& cells, std::string& error) override {
    readstat_error_t e = readstat_begin_row(w_);
    for (size_t i = 0; e == READSTAT_OK && i < cells.size(); ++i) {
      const Value& c = cells[i];
      readstat_variable_t* v = variables_[i];
      const readstat_type_t type = readstat_variable_get_type(v);
      if (type == READSTAT_TYPE_STRING_REF) {
        // A strL has no missing value: an empty text stands for none.
        const std::vector<readstat_string_ref_t*>& refs = refs_[i];
        e = readstat_insert_string_ref(w_, v, row_ < refs.size() ? refs[row_] : empty_);
      } else if (c.IsNull()) {
        const char tag = MissingTag(c);
        if (!tag || type == READSTAT_TYPE_STRING)
          e = readstat_insert_missing_value(w_, v);
        else if (stata_)
          e = readstat_insert_tagged_missing_value(w_, v, tag);
        else if (tag == NotApplicableTag)
          e = readstat_insert_double_value(w_, v, SpssNotApplicable);
        else if (CauseIndex(tag) >= 0 && ByCause(model_->variables[i]))
          e = readstat_insert_double_value(w_, v,
                                           model_->variables[i].causeCodes[static_cast<size_t>(CauseIndex(tag))]);
        else
          e = readstat_insert_missing_value(w_, v);
      } else if (type == READSTAT_TYPE_STRING) {
        const std::string text = CutText(c.kind == Value::Kind::Text ? c.text : NumberText(c), widths_[i]);
        // SPSS pads a text with blanks: its own trailing blanks cannot be told from them.
        if (!stata_ && !text.empty() && text.back() == ' ') ++summary_.textsTrimmed;
        e = readstat_insert_string_value(w_, v, text.c_str());
      } else if (model_->variables[i].kind == Variable::Kind::DateTime) {
        e = stata_ ? readstat_insert_double_value(w_, v, static_cast<double>(c.AsInt() + StataEpochSeconds) * 1000.0)
                   : readstat_insert_double_value(w_, v, static_cast<double>(c.AsInt() + SpssEpochSeconds));
      } else if (type == READSTAT_TYPE_INT32) {
        e = readstat_insert_int32_value(w_, v, static_cast<int32_t>(c.AsInt()));
      } else {
        e = readstat_insert_double_value(w_, v, c.AsReal());
      }
    }
    if (e == READSTAT_OK) e = readstat_end_row(w_);
    ++row_;
    return Check(e, error);
  }

  bool End(std::string& error) override { return Check(readstat_end_writing(w_), error); }

 private:
  // Stata: the tags' labels; SPSS: the codes' labels, but for a code the set
  // labels already (a named "don't know" alternative keeps its own label).
  void LabelCauses(const Model& m, const Variable& v, readstat_label_set_t* set, const LabelSet* own) {
    for (size_t i = 0; i < 3; ++i) {
      const std::string& label = m.causeLabels[i];
      if (stata_) {
        readstat_label_tagged_value(set, CauseTags[i], label.c_str());
        continue;
      }
      const double code = v.causeCodes[i];
      if (own && std::any_of(own->values.begin(), own->values.end(), [&](const auto& l) { return l.first == code; }))
        continue;
      readstat_label_double_value(set, code, label.c_str());
    }
  }
  static void DeclareMissing(const Variable& v, readstat_variable_t* variable) {
    const SpssMissing missing = SpssMissingOf(v);
    if (missing.range) readstat_variable_add_missing_double_range(variable, missing.from, missing.to);
    for (double code : missing.codes) readstat_variable_add_missing_double_value(variable, code);
  }
  std::set<std::string> causeSetNames_;

  bool Check(readstat_error_t e, std::string& error) {
    if (e == READSTAT_OK) return true;
    error += readstat_error_message(e);
    return false;
  }
  FILE* f_;
  bool stata_;
  readstat_writer_t* w_;
  const Model* model_ = nullptr;
  std::vector<readstat_variable_t*> variables_;
  std::vector<size_t> widths_;
  std::map<size_t, std::vector<std::string>> longTexts_;
  std::map<size_t, std::vector<readstat_string_ref_t*>> refs_;
  readstat_string_ref_t* empty_ = nullptr;
  size_t row_ = 0;
};

// A text as an Excel cell keeps it: "_xHHHH_" is Excel's escape of a
// character, so such a sequence in the text itself gets its '_' escaped as
// "_x005F_" (the control characters libxlsxwriter escapes the same way).
std::string ExcelText(const std::string& text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3]) &&
        hex(text[i + 4]) && hex(text[i + 5]) && text[i + 6] == '_') {
      out += "_x005F_";
      continue;
    }
    out += text[i];
  }
  return out;
}

// True when the 16 significant digits libxlsxwriter writes read back as `v`.
bool ExcelKeeps(double v) {
  if (v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0) return true;  // whole numbers up to 2^53
  char text[32];
  std::snprintf(text, sizeof text, "%.16G", v);
  return std::strtod(text, nullptr) == v;
}

class XlsxWriter : public Writer {
 public:
  XlsxWriter(const std::string& path, bool missingCodes, ExportSummary& summary)
      : Writer(summary), missingCodes_(missingCodes) {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;  // rows go to the disk as they are written
    book_ = workbook_new_opt(path.c_str(), &options);
  }
  ~XlsxWriter() override {
    if (book_) workbook_close(book_);
  }
  bool Begin(const Model& m, int64_t rows, std::string& error) override {
    if (!book_) {
      error = "cannot make the workbook";
      return false;
    }
    if (rows + 1 > LXW_ROW_MAX || m.variables.size() > LXW_COL_MAX) {
      error = "an Excel sheet holds at most 1048575 questionnaires and 16384 variables";
      return false;
    }
    model_ = &m;
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd hh:mm:ss");
    data_ = workbook_add_worksheet(book_, "data");
    for (size_t i = 0; i < m.variables.size(); ++i)
      worksheet_write_string(data_, 0, static_cast<lxw_col_t>(i), m.variables[i].name.c_str(), nullptr);
    return true;
  }
  bool Row(const std::vector<Value>& cells, std::string& error) override {
    ++row_;
    Value code;
    for (size_t i = 0; i < cells.size(); ++i) {
      const Value* cell = &cells[i];
      if (cell->IsNull() && missingCodes_) {
        code = MissingCell(*model_, model_->variables[i], *cell);
        cell = &code;
      }
      const Value& c = *cell;
      lxw_error e = LXW_NO_ERROR;
      const lxw_col_t col = static_cast<lxw_col_t>(i);
      if (c.IsNull()) continue;
      if (c.kind == Value::Kind::Text) {
        e = worksheet_write_string(data_, row_, col, Text(c.text, true).c_str(), nullptr);
      } else if (model_->variables[i].kind == Variable::Kind::DateTime) {
        // Excel's day 25569 is 1970-01-01.
        e = worksheet_write_number(data_, row_, col, 25569.0 + static_cast<double>(c.AsInt()) / 86400.0, date_);
      } else if (ExcelKeeps(c.AsReal())) {
        e = worksheet_write_number(data_, row_, col, c.AsReal(), nullptr);
      } else {
        // The workbook keeps 16 digits of a number: one that needs 17 goes in as its exact text.
        e = worksheet_write_string(data_, row_, col, NumberText(c).c_str(), nullptr);
      }
      if (e != LXW_NO_ERROR) {
        error = lxw_strerror(e);
        return false;
      }
    }
    return true;
  }
  bool End(std::string& error) override {
    // The labels on sheets of their own: what each variable is, and what its codes mean.
    lxw_worksheet* variables = workbook_add_worksheet(book_, "variables");
    worksheet_write_string(variables, 0, 0, "variable", nullptr);
    worksheet_write_string(variables, 0, 1, "label", nullptr);
    worksheet_write_string(variables, 0, 2, "value labels", nullptr);
    // A version renamed: what each variable was called before.
    for (const Variable& v : model_->variables)
      if (!v.earlier.empty()) {
        worksheet_write_string(variables, 0, 3, "earlier names", nullptr);
        break;
      }
    for (size_t i = 0; i < model_->variables.size(); ++i) {
      const Variable& v = model_->variables[i];
      const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
      worksheet_write_string(variables, r, 0, v.name.c_str(), nullptr);
      worksheet_write_string(variables, r, 1, Text(v.label, false).c_str(), nullptr);
      if (v.labels >= 0)
        worksheet_write_string(variables, r, 2, model_->labelSets[static_cast<size_t>(v.labels)].name.c_str(), nullptr);
      std::string earlier;
      for (const std::string& e : v.earlier) earlier += (earlier.empty() ? "" : " ") + e;
      if (!earlier.empty()) worksheet_write_string(variables, r, 3, earlier.c_str(), nullptr);
    }
    lxw_worksheet* values = workbook_add_worksheet(book_, "value labels");
    worksheet_write_string(values, 0, 0, "value labels", nullptr);
    worksheet_write_string(values, 0, 1, "value", nullptr);
    worksheet_write_string(values, 0, 2, "label", nullptr);
    lxw_row_t r = 0;
    for (const LabelSet& l : model_->labelSets)
      for (const auto& [code, text] : l.values) {
        ++r;
        worksheet_write_string(values, r, 0, l.name.c_str(), nullptr);
        worksheet_write_number(values, r, 1, code, nullptr);
        worksheet_write_string(values, r, 2, Text(text, false).c_str(), nullptr);
      }
    lxw_error e = workbook_close(book_);
    book_ = nullptr;
    if (e != LXW_NO_ERROR) {
      error = lxw_strerror(e);
      return false;
    }
    return true;
  }

 private:
  // A cell holds 32767 characters.
  std::string Text(const std::string& text, bool value) {
    std::string escaped = ExcelText(text);
    std::string cut = CutCharacters(escaped, 32767);
    if (cut.size() != escaped.size()) ++(value ? summary_.textsCut : summary_.labelsCut);
    return cut;
  }
  const bool missingCodes_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* data_ = nullptr;
  lxw_format* date_ = nullptr;
  const Model* model_ = nullptr;
  lxw_row_t row_ = 0;
};

// Writes `path` in `format` whole or not at all: `fill` gives the writer its
// rows; a failed export leaves no file.
// `prepareStata`, when given, hands a Stata writer its strL texts before its first row.
bool WriteWhole(const Model& m, int64_t count, Format format, const std::string& path, const Options& options,
                ExportSummary& summary, std::string& error, const std::function<bool(Writer&)>& fill,
                const std::function<bool(ReadstatWriter&)>& prepareStata = nullptr) {
  // Written beside the target, into a temporary of its own that nothing
  // else can have put there, and put in place only when complete.
  DurableFile out;
  if (out.Create(path, error) != DurableFile::Status::Done) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(nullptr, &std::fclose);
  std::unique_ptr<Writer> writer;
  if (format == Format::Xlsx) {
    // The workbook opens its file by name when it is closed: the name of
    // this very file, whatever happens to the temporary's name meanwhile.
    writer = std::make_unique<XlsxWriter>("/dev/fd/" + std::to_string(out.fd()), options.missingCodes, summary);
  } else {
    const int own = ::dup(out.fd());
    f.reset(own < 0 ? nullptr : ::fdopen(own, "wb"));
    if (!f) {
      if (own >= 0) ::close(own);
      error = "cannot write '" + out.temporary() + "'";
      return false;
    }
    if (format == Format::Csv) {
      writer = std::make_unique<CsvWriter>(f.get(), options, summary);
    } else {
      auto readstat = std::make_unique<ReadstatWriter>(f.get(), format == Format::Dta, summary);
      if (format == Format::Dta && prepareStata && !prepareStata(*readstat)) return false;
      writer = std::move(readstat);
    }
  }
  if (!writer->Begin(m, count, error)) return false;
  if (!fill(*writer) || !error.empty()) return false;
  if (!writer->End(error)) return false;
  writer.reset();
  if (f && std::fflush(f.get()) != 0) {
    error = std::string("cannot write '") + out.temporary() + "': " + std::strerror(errno);
    return false;
  }
  f.reset();
  const DurableFile::Status put = out.Commit(true, error);
  if (put == DurableFile::Status::DiskFull) error += " (the disk is full)";
  return put == DurableFile::Status::Done;
}

}  // namespace

std::string ExportSummary::Text() const {
  std::string text;
  auto add = [&](int64_t n, const char* one, const char* many) {
    if (n == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(textsCut, "text cut to fit the format", "texts cut to fit the format");
  add(textsTrimmed, "text lost its trailing blanks (SPSS pads texts with blanks)",
      "texts lost their trailing blanks (SPSS pads texts with blanks)");
  add(labelsCut, "label cut to fit the format", "labels cut to fit the format");
  add(labelsDropped, "value label left out (Stata labels codes from -2147483647 to 2147483620 only)",
      "value labels left out (Stata labels codes from -2147483647 to 2147483620 only)");
  add(notDates, "date that is not a date left missing", "dates that are not dates left missing");
  return text;
}

namespace {

// The syntax files beside `path` (its extension replaced): .do for dta and
// csv, .sps for sav and csv.
bool WriteSyntaxFiles(const Model& m, Format format, const std::string& path, const Options& options,
                      ExportSummary& summary, std::string& error) {
  SyntaxDictionary d;
  d.causeLabels = m.causeLabels;
  d.notApplicableLabel = m.notApplicable;
  d.notApplicableCode = SpssNotApplicable;
  for (const LabelSet& l : m.labelSets) d.labelSets.push_back({l.name, l.values});
  for (const Variable& v : m.variables) {
    SyntaxVariable s;
    s.name = v.name;
    s.label = v.label;
    s.kind = v.kind == Variable::Kind::String     ? SyntaxVariable::Kind::Text
             : v.kind == Variable::Kind::DateTime ? SyntaxVariable::Kind::DateTime
                                                  : SyntaxVariable::Kind::Number;
    // A CSV's date-times are texts ("2027-01-04T10:00:00").
    if (format == Format::Csv && s.kind == SyntaxVariable::Kind::DateTime) {
      s.kind = SyntaxVariable::Kind::Text;
      s.width = 19;
    } else {
      s.width = v.width;
    }
    s.labels = v.labels;
    s.byCause = ByCause(v);
    s.causeCodes = v.causeCodes;
    s.notApplicable = v.notApplicable && v.kind != Variable::Kind::String;
    s.stataFormat = DisplayFormat(v, true);
    s.spssFormat = DisplayFormat(v, false);
    const SpssMissing missing = SpssMissingOf(v);
    s.range = missing.range;
    s.rangeFrom = missing.from;
    s.rangeTo = missing.to;
    s.missingCodes = missing.codes;
    d.variables.push_back(std::move(s));
  }
  const std::filesystem::path file(path);
  const std::string data = file.filename().string();
  const SyntaxData kind = format == Format::Dta   ? SyntaxData::Dta
                          : format == Format::Sav ? SyntaxData::Sav
                                                  : SyntaxData::Csv;
  std::filesystem::path syntax = file;
  if (format != Format::Sav) {
    syntax.replace_extension(".do");
    if (!WriteStataSyntax(d, kind, data, options.delimiter, options.decimalComma, syntax.string(), error)) return false;
    summary.syntaxFiles.push_back(syntax.string());
  }
  if (format != Format::Dta) {
    syntax.replace_extension(".sps");
    if (!WriteSpssSyntax(d, kind, data, options.delimiter, options.decimalComma, syntax.string(), error)) return false;
    summary.syntaxFiles.push_back(syntax.string());
  }
  return true;
}

// The versions of one export, and how their rows become the file's.
struct Pool {
  std::vector<store::TemplateVersion*> versions;
  std::vector<Model> models;           // of each version
  Model file;                          // the file's: the only version's, or the pooled one
  std::vector<std::vector<int>> maps;  // pooled: each version's variable behind each column

  // Every row of every version, the oldest version first, as the file's cells.
  bool ForEachRow(store::SurveyStore& s, const store::QuestionnaireFilter& filter, ExportSummary& summary,
                  const std::function<bool(size_t, const store::QuestionnaireRow&, const std::vector<Value>&)>& sink,
                  std::string& error) const {
    std::vector<Value> cells;
    bool stopped = false;
    for (size_t k = 0; k < versions.size() && !stopped; ++k) {
      const Model& m = models[k];
      if (!s.ForEachQuestionnaire(
              *versions[k], m.columns,
              [&](const store::QuestionnaireRow& row) {
                if (maps.empty()) {
                  stopped = !sink(k, row, m.Cells(row, summary));
                  return !stopped;
                }
                std::vector<Value> own = m.Cells(row, summary);
                cells.clear();
                for (int at : maps[k])
                  cells.push_back(at < 0 ? TaggedMissing(NotApplicableTag) : std::move(own[static_cast<size_t>(at)]));
                stopped = !sink(k, row, cells);
                return !stopped;
              },
              error, filter))
        return false;
    }
    return true;
  }
};

// The texts of the strL variables, read in a pass of their own.
bool LongTexts(store::SurveyStore& s, const Pool& pool, int64_t count, const store::QuestionnaireFilter& filter,
               ReadstatWriter& writer, std::string& error) {
  const Model& m = pool.file;
  std::vector<size_t> strls;
  for (size_t i = 0; i < m.variables.size(); ++i)
    if (IsStrL(m.variables[i])) strls.push_back(i);
  if (strls.empty()) return true;
  std::vector<std::vector<std::string>> texts(strls.size());
  ExportSummary ignored;
  int64_t rows = 0;
  if (!pool.ForEachRow(
          s, filter, ignored,
          [&](size_t, const store::QuestionnaireRow&, const std::vector<Value>& cells) {
            if (rows++ >= count) return false;
            for (size_t k = 0; k < strls.size(); ++k) {
              const Value& c = cells[strls[k]];
              texts[k].push_back(c.IsNull() ? std::string() : c.kind == Value::Kind::Text ? c.text : NumberText(c));
            }
            return true;
          },
          error))
    return false;
  for (size_t k = 0; k < strls.size(); ++k) writer.LongTexts(strls[k], texts[k]);
  return true;
}

}  // namespace

// Matches the lower-case name exactly; format is left untouched when the name is unknown.
bool ParseFormat(const std::string& text, Format& format) {
  const std::pair<const char*, Format> names[] = {
      {"csv", Format::Csv}, {"xlsx", Format::Xlsx}, {"dta", Format::Dta}, {"sav", Format::Sav}};
  for (const auto& [name, f] : names)
    if (text == name) {
      format = f;
      return true;
    }
  return false;
}

bool ExportTemplate(store::SurveyStore& s, store::TemplateVersion& version, Format format, const std::string& path,
                    const std::function<void(int64_t)>& progress, int64_t& rows, std::string& error,
                    const Options& options, ExportSummary* summaryOut) {
  return ExportTemplates(s, {&version}, format, path, progress, rows, error, options, summaryOut);
}

bool ExportTemplates(store::SurveyStore& s, const std::vector<store::TemplateVersion*>& versions, Format format,
                     const std::string& path, const std::function<void(int64_t)>& progress, int64_t& rows,
                     std::string& error, const Options& options, ExportSummary* summaryOut) {
  rows = 0;
  ExportSummary summary;
  if (versions.empty()) {
    error = "no template version to export";
    return false;
  }
  // The model, the count and every page from one snapshot: loads that commit
  // meanwhile wait for the next export, whatever order their ids are in.
  if (!s.engine().BeginSnapshot(error)) return false;
  struct SnapshotEnd {
    store::Engine& engine;
    ~SnapshotEnd() { engine.Rollback(); }
  } snapshotEnd{s.engine()};
  Pool pool;
  pool.versions = versions;
  pool.models.resize(versions.size());
  // The codes of missing answers must be none of the values held: CSV and
  // Excel measure them too when they are written.
  const bool measure = (format != Format::Csv && format != Format::Xlsx) ||
                       (options.missingByCause && (options.missingCodes || options.syntax));
  for (size_t k = 0; k < versions.size(); ++k)
    if (!BuildModel(s, *versions[k], pool.models[k], error, measure, options)) return false;
  if (versions.size() == 1) {
    pool.file = pool.models[0];
  } else {
    std::vector<std::string> conflicts;
    if (!PoolModels(versions, pool.models, pool.file, pool.maps, conflicts, summary.textsChanged)) {
      error = "its versions cannot be one dataset:";
      for (const std::string& c : conflicts) error += "\n  " + c;
      return false;
    }
  }
  AssignCauseCodes(pool.file);
  const Model& m = pool.file;
  int64_t count = 0;
  for (store::TemplateVersion* v : versions) {
    int64_t n = 0;
    if (!s.CountQuestionnaires(*v, n, error, options.filter)) return false;
    count += n;
  }

  const bool ok = WriteWhole(
      m, count, format, path, options, summary, error,
      [&](Writer& writer) {
        return pool.ForEachRow(
            s, options.filter, summary,
            [&](size_t k, const store::QuestionnaireRow& row, const std::vector<Value>& cells) {
              if (!writer.Row(cells, error)) return false;
              // Runs of consecutive records of one load.
              std::vector<store::TakenRun>& taken = summary.taken[versions[k]->id];
              if (!taken.empty() && taken.back().load == row.loadId && taken.back().to + 1 == row.position)
                taken.back().to = row.position;
              else
                taken.push_back({row.loadId, row.position, row.position});
              ++summary.rowsOf[versions[k]->id];
              if (++rows % 1000 == 0 && progress) progress(rows);
              return true;
            },
            error);
      },
      [&](ReadstatWriter& stata) { return LongTexts(s, pool, count, options.filter, stata, error); });
  if (!ok) return false;
  if (options.syntax && !WriteSyntaxFiles(m, format, path, options, summary, error)) {
    error = "written, but not its syntax: " + error;
    return false;
  }
  if (progress) progress(rows);
  summary.variables = static_cast<int64_t>(m.variables.size());
  for (const Variable& v : m.variables) {
    if (v.earlier.empty()) continue;
    std::string earlier;
    for (const std::string& e : v.earlier)
      if (e != v.name && earlier.find(" " + e + ",") == std::string::npos) earlier += " " + e + ",";
    if (!earlier.empty()) summary.renamed.push_back(v.name + " (earlier" + earlier.substr(0, earlier.size() - 1) + ")");
  }
  if (summaryOut) *summaryOut = summary;
  return true;
}

bool ExportParadata(store::SurveyStore& s, int64_t versionId, const std::string& path, int64_t& rows,
                    std::string& error, const Options& options) {
  rows = 0;
  if (!s.engine().BeginSnapshot(error)) return false;
  struct SnapshotEnd {
    store::Engine& engine;
    ~SnapshotEnd() { engine.Rollback(); }
  } snapshotEnd{s.engine()};
  using Kind = Variable::Kind;
  const std::pair<const char*, Kind> columns[] = {{"questionnaire_id", Kind::String},
                                                  {"template", Kind::String},
                                                  {"template_version", Kind::Integer},
                                                  {"device", Kind::String},
                                                  {"device_name", Kind::String},
                                                  {"palm_user", Kind::String},
                                                  {"handover", Kind::Integer},
                                                  {"handover_file", Kind::Integer},
                                                  {"position", Kind::Integer},
                                                  {"kod", Kind::Integer},
                                                  {"key", Kind::String},
                                                  {"status", Kind::String},
                                                  {"ignored_rules", Kind::String},
                                                  {"first_stored", Kind::String},
                                                  {"last_stored", Kind::String},
                                                  {"answers", Kind::Integer},
                                                  {"interview_start", Kind::String},
                                                  {"interview_end", Kind::String},
                                                  {"active_seconds", Kind::Integer},
                                                  {"corrections", Kind::Integer},
                                                  {"handover_written", Kind::String},
                                                  {"collected_at", Kind::String},
                                                  {"loaded_at", Kind::String},
                                                  {"file", Kind::String}};
  Model m;
  for (const auto& [name, kind] : columns) {
    Variable v;
    v.name = name;
    v.kind = kind;
    m.variables.push_back(v);
  }
  // The first arrival of each loaded file; device times as the device gave them.
  const std::string from =
      " FROM handover_questionnaires q JOIN handovers h ON h.id = q.handover_id JOIN loads l ON l.id = h.load_id "
      "LEFT JOIN templates t ON t.id = h.template_id WHERE h.state = 'loaded' AND h.id = (SELECT min(x.id) FROM "
      "handovers x WHERE x.load_id = h.load_id AND x.state = 'loaded')" +
      std::string(versionId ? " AND h.template_id = ?" : "");
  const std::vector<Value> parameters = versionId ? std::vector<Value>{Value::Int(versionId)} : std::vector<Value>{};
  int64_t count = 0;
  if (!s.engine().Query(
          "SELECT count(*)" + from, parameters,
          [&](const store::Row& r) {
            count = r[0].AsInt();
            return false;
          },
          error))
    return false;
  ExportSummary summary;
  return WriteWhole(m, count, Format::Csv, path, options, summary, error, [&](Writer& writer) {
    return s.engine().Query(
        "SELECT q.record_hash, t.name, t.version_number, h.device_id, coalesce(h.device_name, h.palm_user), "
        "h.palm_user, "
        "h.sequence, h.file_number, q.position, q.kod, q.key_text, q.status, q.ignored_rules, q.first_stored, "
        "q.last_stored, q.answer_count, q.interview_start, q.interview_end, q.active_seconds, q.corrections, "
        "h.written, h.collected_at, l.loaded_at, l.file" +
            from + " ORDER BY h.load_id, q.position",
        parameters,
        [&](const store::Row& r) {
          ++rows;
          return writer.Row(r, error);
        },
        error);
  });
}

}  // namespace exporter
