/*
 * Turns a questionnaire workbook into a template definition in JSON, its classifiers and its
 * tests. CompileWorkbook runs one Compiler, which reads the sheets by their header rows as Tables
 * and then takes settings, classifiers, choices, survey, rules and tests in that order, since
 * later steps look up what earlier ones stored. Conditions written as text go through Lex and a
 * Cursor; for jumps, relevance and constraints they become closed intervals, for rules a flat list
 * of tokens. Faults are collected with the cell they come from, so one run can show many of them.
 * Finish hands the assembled JSON to the definition reader and leads its complaints back to cells
 * through jsonPlaces_.
 */
#include "tools/qerndesk/survey_workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "desktop/store/variable_names.h"
#include "exchange/format.h"
#include "platform/text/code_pages.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/definition_reader.h"

namespace workbook {

namespace {

using ojson = nlohmann::ordered_json;
using exchange::QuestionType;

// Works byte by byte, so the length never changes and an offset found in the result also fits the
// original; the Table constructor relies on that. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which the bytes of UTF-8 letters can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  // Text of blanks alone must leave here: npos as the start of substr would throw.
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Edit distance without regard to case: the least number of letters inserted, dropped or changed
// to turn `a` into `b`, kept in two rows instead of a full matrix. "jmp" to "jump" gives 1.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Row 0: building the first j letters of `b` from nothing takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1])) ? 0
                                                                                                                   : 1;
      // The three ways to arrive here: drop a letter of `a`, insert one of `b`, or go on
      // diagonally, which is free when the letters agree.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + change});
    }
    std::swap(prev, cur);
  }
  // The swap after the last row left the finished row in `prev`. With an empty `a` no row was
  // computed and this is the length of `b`.
  return prev[b.size()];
}

// The candidate nearest to `word`, when one is near enough to be a slip.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One more than the greatest distance accepted, as the comparison below is strict. A word of 6
  // letters accepts up to 2 changes, one of 12 letters up to 4; among equally near candidates the
  // first one stays.
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& c : candidates) {
    size_t d = Distance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

// Gives text to append to an error message, or nothing when no candidate is near. `before` and
// `after` wrap the suggestion, as in ${name}.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates, const std::string& before = "",
                    const std::string& after = "") {
  std::string n = Nearest(word, candidates);
  return n.empty() ? "" : "; did you mean " + before + n + after + "?";
}

// `value` counts only when this returns true: "3x" fails, though from_chars has stored 3 by then.
// A leading minus is taken, a plus is not, and a number beyond 64 bits fails.
bool WholeNumber(const std::string& text, int64_t& value) {
  std::string t = Trim(text);
  // A whole number may arrive in decimal form: "12.0" is read as 12. Only this one ending is
  // dropped, so "12.5" and "12.00" are refused.
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

// The whole text must be consumed, and the decimal sign is a point whatever the locale. from_chars
// also reads "inf" and "nan", which the last test turns away.
bool Number(const std::string& text, double& value) {
  std::string t = Trim(text);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(value);
}

// A number for a definition: whole numbers stay whole.
ojson NumberJson(double v) {
  // Below 9e15 a double still holds every whole number exactly and the cast cannot overflow. 15.0
  // is written as 15, while 2.5 and 1e16 stay doubles.
  if (std::fabs(v) < 9e15 && v == std::floor(v)) return static_cast<int64_t>(v);
  return v;
}

// Puts file and cell before each message and appends it to the caller's vectors. It keeps
// references only, so the path and both vectors must outlive it.
class Report {
 public:
  Report(const std::string& file, std::vector<std::string>& errors, std::vector<std::string>& warnings)
      : file_(file), errors_(errors), warnings_(warnings) {}
  void Error(const std::string& at, const std::string& what) { errors_.push_back(file_ + ": " + at + ": " + what); }
  void Warn(const std::string& at, const std::string& what) { warnings_.push_back(file_ + ": " + at + ": " + what); }
  // Lets a caller see whether a step has reported something already: ReadRules compares the count
  // before and after parsing a rule.
  size_t count() const { return errors_.size(); }

 private:
  const std::string& file_;
  std::vector<std::string>& errors_;
  std::vector<std::string>& warnings_;
};

// A sheet read by its header row: columns by name, "label::Russian" for a
// language's column of a translatable one.
class Table {
 public:
  // A null sheet leaves a table without rows, columns or languages under its default name, so the
  // readers can go over a missing optional sheet as over an empty one. Unknown, untranslatable or
  // repeated headers are reported here and never enter columns_. Rows are kept as pointers into
  // the sheet, which must outlive the table.
  Table(const Sheet* sheet, const std::string& name, std::vector<std::string> known,
        std::vector<std::string> translatable, bool freeColumns, Report& report)
      : name_(name) {
    if (!sheet) return;
    name_ = sheet->name;
    present_ = true;
    // An empty sheet is present all the same; Run refuses a workbook only when survey or settings
    // is absent.
    if (sheet->rows.empty()) return;
    header_ = sheet->rows.front().number;
    for (const Cell& c : sheet->rows.front().cells) {
      std::string head = Trim(c.text), key = Lower(head);
      std::string base = key, language;
      size_t sep = key.find("::");
      if (sep != std::string::npos) {
        base = Trim(key.substr(0, sep));
        // The language is cut from `head`, not from `key`, to keep its spelling for messages:
        // "Label::Russian" gives the base "label", the language "Russian" and the key
        // "label::russian".
        language = Trim(head.substr(sep + 2));
        key = base + "::" + Lower(language);
        // This test comes before the one for known columns, so a language on any other column is
        // an error even where free columns are allowed.
        if (std::find(translatable.begin(), translatable.end(), base) == translatable.end()) {
          report.Error(CellName(name_, header_, c.column),
                       "'" + head + "': only " + Join(translatable) + " take a language");
          continue;
        }
        if (language.empty()) {
          report.Error(CellName(name_, header_, c.column), "'" + head + "' names no language");
          continue;
        }
        bool seen = false;
        // Two translatable columns of one language must give one entry, whatever the case; the
        // first spelling seen is the one kept.
        for (const std::string& l : languages_) seen = seen || Lower(l) == Lower(language);
        if (!seen) languages_.push_back(language);
      } else if (std::find(known.begin(), known.end(), key) == known.end()) {
        if (!freeColumns)
          report.Error(CellName(name_, header_, c.column), "'" + head + "' is no column of the " + name_ + " sheet" +
                                                               Suggest(head, known) + " (columns: " + Join(known) +
                                                               ")");
        // Noted whether or not it was reported. Get cannot reach such a column, since it is not in
        // columns_.
        extra_.emplace_back(head, c.column);
        continue;
      }
      // The first column of a name keeps it; the message leads to that one.
      if (columns_.count(key)) {
        report.Error(CellName(name_, header_, c.column), "column '" + head + "' is given already in " +
                                                             ColumnName(columns_[key]) + std::to_string(header_));
        continue;
      }
      columns_[key] = c.column;
    }
    // Row 0 was the header.
    for (size_t i = 1; i < sheet->rows.size(); ++i) rows_.push_back(&sheet->rows[i]);
  }

  static std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
    return s;
  }

  bool present() const { return present_; }
  const std::string& name() const { return name_; }
  const std::vector<const Row*>& rows() const { return rows_; }
  const std::vector<std::string>& languages() const { return languages_; }
  bool Has(const std::string& key) const { return columns_.count(key) > 0; }
  // Must build the same key as the constructor does, with the language in lower case. An empty
  // language means the plain column.
  static std::string Key(const std::string& base, const std::string& language) {
    return language.empty() ? base : base + "::" + Lower(language);
  }
  // A column the sheet lacks, a cell the row lacks and a blank cell all give "". Has tells a
  // missing column from the others.
  std::string Get(const Row& row, const std::string& key) const {
    auto it = columns_.find(key);
    if (it == columns_.end()) return "";
    const Cell* c = row.At(it->second);
    return c ? Trim(c->text) : "";
  }
  const Cell* CellOf(const Row& row, const std::string& key) const {
    auto it = columns_.find(key);
    return it == columns_.end() ? nullptr : row.At(it->second);
  }
  // "survey!F12"; a column the sheet lacks is named by its header.
  std::string At(const Row& row, const std::string& key) const {
    auto it = columns_.find(key);
    if (it == columns_.end()) return name_ + "!" + key + std::to_string(row.number);
    return CellName(name_, row.number, it->second);
  }
  // For faults of a whole row, or where the column itself is missing: "survey!12".
  std::string RowAt(const Row& row) const { return name_ + "!" + std::to_string(row.number); }
  const std::vector<std::pair<std::string, uint32_t>>& extra() const { return extra_; }

 private:
  std::string name_;
  bool present_ = false;
  // Sheet row of the header, used in messages; it keeps this 1 only when there is no header row to
  // read.
  uint32_t header_ = 1;
  // Lower-case key, with "::language" where given, to column number.
  std::map<std::string, uint32_t> columns_;
  std::vector<std::pair<std::string, uint32_t>> extra_;
  // Points into the workbook's sheet; not owned.
  std::vector<const Row*> rows_;
  std::vector<std::string> languages_;
};

// ---- expressions of constraints, jumps, relevance and rules

enum class Tok { Var, Dot, Number, Word, Op, Range, Comma, Open, Close, Semicolon, End };

// `text` holds a variable's name without ${}, a word in lower case or an operator in its one
// spelling. `number` is set for Number tokens only.
struct Token {
  Tok kind = Tok::End;
  std::string text;
  double number = 0;
};

// Splits a condition into tokens. Success ends the list with an End token, on which Cursor
// depends; after a failure the list has no End and must not be parsed.
bool Lex(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      size_t close = s.find('}', i);
      if (close == std::string::npos) {
        error = "'${' is not closed by '}'";
        return false;
      }
      // Blanks inside the braces do not count: "${ age }" is the name "age".
      tokens.push_back({Tok::Var, Trim(s.substr(i + 2, close - i - 2)), 0});
      i = close + 1;
    } else if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {
      // Has to be tried before the single dot, or a range would come out as two answers.
      tokens.push_back({Tok::Range, "..", 0});
      i += 2;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
                (tokens.empty() || (tokens.back().kind != Tok::Number && tokens.back().kind != Tok::Var &&
                                    tokens.back().kind != Tok::Dot && tokens.back().kind != Tok::Close)))) {
      // A minus reaches this point only where no value stands before it, so "= -5" is a negative
      // number while "3 -5" is an error: there is no subtraction. The scan stops before two dots,
      // so that "1..5" gives 1, the range sign and 5, whereas "1.5" stays one number.
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                              (s[j] == '.' && !(j + 1 < s.size() && s[j + 1] == '.'))))
        ++j;
      Token t{Tok::Number, s.substr(i, j - i), 0};
      // The scan collects any mix of digits and single dots; this is what refuses "1.5.2".
      if (!Number(t.text, t.number)) {
        error = "'" + t.text + "' is no number";
        return false;
      }
      tokens.push_back(t);
      i = j;
    } else if (c == '.') {
      // The dot stands for the question's own answer. A fraction therefore needs its leading zero:
      // ".5" comes out as this dot and the number 5.
      tokens.push_back({Tok::Dot, ".", 0});
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      // Lower case, because Cursor::Word compares with lower-case words; "IF . = 2 GO TO END"
      // reads the same as its small form.
      tokens.push_back({Tok::Word, Lower(s.substr(i, j - i)), 0});
      i = j;
    } else if (c == '<' || c == '>' || c == '=' || c == '!') {
      std::string op(1, c);
      // Joins a second "=" to any of the four signs, and ">" to "<" only.
      if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) op += s[i + 1];
      i += op.size();
      if (op == "!") {
        error = "'!' alone is no operator; write <>";
        return false;
      }
      // After these two lines the parsers meet just six operators: = <> < > <= >=. The tables
      // `opposite` and `ruleOps` hold exactly these.
      if (op == "!=") op = "<>";
      if (op == "==") op = "=";
      tokens.push_back({Tok::Op, op, 0});
    } else if (c == ',') {
      tokens.push_back({Tok::Comma, ",", 0});
      ++i;
    } else if (c == '(') {
      tokens.push_back({Tok::Open, "(", 0});
      ++i;
    } else if (c == ')') {
      tokens.push_back({Tok::Close, ")", 0});
      ++i;
    } else if (c == ';') {
      tokens.push_back({Tok::Semicolon, ";", 0});
      ++i;
    } else {
      error = std::string("'") + c + "' is not understood here";
      return false;
    }
  }
  // The end mark that lets Peek and Next stop at the last token instead of running past it.
  tokens.push_back({Tok::End, "", 0});
  return true;
}

// Reads a token list without copying it, so the list must outlive the cursor. The list must not be
// empty, as size() - 1 would wrap; a successful Lex guarantees that.
class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& t) : t_(t) {}
  // Any look beyond the list gives its last token, the End.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  // The index may run past the end; Peek cuts it back, so the next look still finds End.
  const Token& Next() { return t_[std::min(i_++, t_.size() - 1)]; }
  // Takes the word only if it matches, which lets callers try alternatives one after another. `w`
  // must be in lower case.
  bool Word(const char* w) {
    if (Peek().kind == Tok::Word && Peek().text == w) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Is(Tok k) const { return Peek().kind == k; }
  bool Take(Tok k) {
    if (!Is(k)) return false;
    ++i_;
    return true;
  }

 private:
  const std::vector<Token>& t_;
  size_t i_ = 0;
};

// A closed interval; an absent end is open.
struct Span {
  std::optional<double> from, to;
};

// `op N` or `in a..b, c` after the subject: the answers it holds, as closed
// intervals. Whole numbers for integer questions; false with `error` for a
// form the handheld's closed intervals cannot hold.
bool ReadCondition(Cursor& c, bool whole, bool complement, std::vector<Span>& spans, std::string& error) {
  // With `complement` the spans are the answers the condition does not hold; ReadRelevance asks
  // for these, since what it writes is a skip. The cursor stops right after the condition and the
  // caller checks what follows. After a failure the spans are of no use.
  spans.clear();
  bool negated = false;
  if (c.Word("not")) {
    if (!c.Word("in")) {
      error = "'not' goes with 'in' here";
      return false;
    }
    negated = true;
  } else if (c.Word("in")) {
  } else if (c.Is(Tok::Op)) {
    std::string op = c.Next().text;
    if (!c.Is(Tok::Number)) {
      error = "a number must follow " + op;
      return false;
    }
    double n = c.Next().number;
    // Only = and <> refuse a fraction for an integer question. The order comparisons round it to
    // the nearest whole number that still meets them: "< 2.5" ends at 2 and "> 2.5" begins at 3.
    if (whole && n != std::floor(n) && (op == "=" || op == "<>")) {
      error = "an integer question's answer is a whole number";
      return false;
    }
    // What is kept: the condition itself, or (for relevance) what skips.
    if (complement) {
      static const std::map<std::string, std::string> opposite = {{"=", "<>"}, {"<>", "="}, {"<", ">="},
                                                                  {">", "<="}, {"<=", ">"}, {">=", "<"}};
      // The complement of one comparison is again a comparison: "${age} >= 18" becomes "<", which
      // skips up to 17. The lookup cannot fail, as Lex lets through no operator but these six.
      op = opposite.at(op);
    }
    if (op == "=") {
      spans.push_back({n, n});
    } else if (op == "<=" || (op == "<" && whole)) {
      // A closed interval cannot leave out its own end, so "<" works for whole numbers only, by
      // stepping down: "< 15" becomes ..14.
      spans.push_back({std::nullopt, op == "<" ? std::ceil(n) - 1 : (whole ? std::floor(n) : n)});
    } else if (op == ">=" || (op == ">" && whole)) {
      spans.push_back({op == ">" ? std::floor(n) + 1 : (whole ? std::ceil(n) : n), std::nullopt});
    } else if (op == "<>" && whole) {
      // Everything but n takes two intervals: "<> 3" gives ..2 and 4.. .
      spans.push_back({std::nullopt, n - 1});
      spans.push_back({n + 1, std::nullopt});
    } else {
      error = "a decimal answer cannot be told apart this way, since the handheld's intervals include their ends";
      return false;
    }
    return true;
  } else {
    error = "a comparison (=, <>, <, >, <=, >=) or 'in' must follow";
    return false;
  }
  // A list of numbers and a..b ranges, in parentheses or not.
  bool paren = c.Take(Tok::Open);
  do {
    if (!c.Is(Tok::Number)) {
      error = "'in' takes numbers and ranges such as 1..10, 20";
      return false;
    }
    // A single number is a range with equal ends, so both forms take the same way from here.
    double a = c.Next().number, b = a;
    if (c.Take(Tok::Range)) {
      if (!c.Is(Tok::Number)) {
        error = "a range needs its end: 1..10";
        return false;
      }
      b = c.Next().number;
      // Keeps from <= to in every listed span, which the gap computation below builds on.
      if (b < a) {
        error = "the range " + std::to_string(static_cast<long long>(a)) + ".." +
                std::to_string(static_cast<long long>(b)) + " runs backwards";
        return false;
      }
    }
    spans.push_back({a, b});
  } while (c.Take(Tok::Comma));
  if (paren && !c.Take(Tok::Close)) {
    error = "')' is missing";
    return false;
  }
  // "not in" and `complement` cancel each other: the skip for "not in 1, 2" is just the list 1, 2.
  // The gaps are needed only when one of the two holds.
  if (negated != complement) {
    if (!whole) {
      error = "a decimal answer cannot be told apart this way, since the handheld's intervals include their ends";
      return false;
    }
    // The single pass below finds gaps only if the ranges come in order of their beginnings. Spans
    // of a list have both ends, so reading `from` is allowed here.
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return *x.from < *y.from; });
    std::vector<Span> gaps;
    // The lowest number not covered so far. For "5..9, 1..2" the sorted pass gives ..0, then 3..4,
    // and after the loop 10.. .
    std::optional<double> start;  // open below
    for (const Span& s : spans) {
      // Adjoining or overlapping ranges leave no gap: after 1..2 the start is 3, and 3..5 would
      // end its gap at 2.
      if (!start || *s.from - 1 >= *start) gaps.push_back({start, *s.from - 1});
      // The maximum keeps the start from moving back when a range lies inside an earlier one:
      // after 1..10, the range 2..3 leaves it at 11.
      start = std::max(start.value_or(-1e18), *s.to + 1);
    }
    // Above the highest range everything is open.
    gaps.push_back({start, std::nullopt});
    spans = gaps;
  }
  return true;
}

const char* JumpForms =
    "write ${name} or end for a jump, or if . = 2 go to ${name}, if . in 1..5, 9 go to end, if . < 15 go to ${name} "
    "(=, <>, <, >, <=, >=, in, not in), several joined by ';'";
const char* RelevantForms =
    "a question can be skipped only by the answer of the question right above it: write ${p} = 1, ${p} in 1, 2, "
    "${p} >= 18 (=, <>, <, >, <=, >=, in, not in) or ${p} is answered, with ${p} that question";

// One accepted row of the survey sheet. `json` grows in steps: ReadQuestion writes the question,
// ReadJumps and ReadRelevance add where it leads, and Finish copies it into the definition. `list`
// names the choices, or for a classifier question the classifier.
struct QuestionRow {
  const Row* row = nullptr;
  QuestionType type = QuestionType::Text;
  std::string name, list;
  ojson json;
  // The opposite of the required column. Only a question that may be left blank can get a
  // blankJump.
  bool blankAllowed = true;
  // Where each alternative's "next" was set, for a clash of jump and relevance.
  std::map<int64_t, std::string> nextSetAt;
};

// `row` is kept so that messages can name the choice's cell. `textFlag` is 0 for no comment, 1 for
// one that may be typed and 2 for one that is required.
struct Choice {
  const Row* row;
  int64_t code;
  uint8_t textFlag;
};

// Holds the state of one build. Run is meant to be called once for each object, since the name
// tables and question lists only grow.
class Compiler {
 public:
  // Everything passed in is kept by reference and must outlive the compiler. report_ writes to the
  // same `errors` vector that errors_ refers to.
  Compiler(const Workbook& wb, const BuildOptions& options, BuiltForm& out, std::vector<std::string>& errors,
           std::vector<std::string>& warnings)
      : wb_(wb), options_(options), out_(out), report_(wb.path, errors, warnings), errors_(errors) {}

  bool Run();

 private:
  const Workbook& wb_;
  const BuildOptions& options_;
  BuiltForm& out_;
  Report report_;
  // Finish goes on to the definition reader only while this is empty, and entries the caller left
  // in it count as well.
  std::vector<std::string>& errors_;

  // Built by Run before any reader is called; the sheets that may be missing still get a table, so
  // these are not null while reading.
  std::unique_ptr<Table> survey_, choices_, rules_, classifiers_, settings_, tests_;
  std::string language_;       // the language written, "" for the plain columns
  std::string plainLanguage_;  // the settings' language: that of the columns without "::"
  // The plain language comes first and may be "". Differences of case do not make a second entry.
  std::vector<std::string> languages_;
  // In sheet order, without the rows whose type was refused. A question's number in the definition
  // is its index here plus 1.
  std::vector<QuestionRow> questions_;
  std::map<std::string, size_t> byName_;  // lower-case name -> question index
  // The names as typed, for suggestions; byName_ has them in lower case only.
  std::vector<std::string> names_;
  std::map<std::string, std::vector<Choice>> lists_;  // lower-case list name
  std::vector<std::string> listNames_;
  std::set<std::string> classifierNames_;
  // For example "questions[0].text" to the label cell of the first question. CellOfPlace searches
  // it, and ReadRelevance may replace an entry.
  std::map<std::string, std::string> jsonPlaces_;      // definition place -> cell
  std::set<std::pair<uint32_t, bool>> reportedCodes_;  // choices rows whose code was refused

  // Reads the column of the chosen language alone; an empty cell is not filled from another
  // language.
  std::string Translated(const Table& t, const Row& row, const std::string& base) const {
    return t.Get(row, Table::Key(base, language_));
  }
  std::string TranslatedAt(const Table& t, const Row& row, const std::string& base) const {
    return t.At(row, Table::Key(base, language_));
  }
  void CheckTranslations(const Table& t, const Row& row, const std::string& base);
  bool ReadSettings();
  void ReadChoices();
  void ReadSurvey();
  void ReadQuestion(size_t index);
  bool Target(const std::string& text, size_t from, const std::string& at, ojson& target);
  bool Subject(Cursor& c, size_t self, const std::string& at, bool allowDot, size_t& question);
  void ReadJumps(size_t index);
  void ReadRelevance();
  void ReadRules();
  bool RuleExpression(Cursor& c, ojson& conditions, int depth, const std::string& at, int& operands, int& operators);
  bool RuleTest(Cursor& c, ojson& conditions, const std::string& at);
  void ReadClassifiers();
  void ReadTests();
  void Finish();
  std::string CellOfPlace(const std::string& place) const;
  std::string QuestionRef(size_t i) const {
    return questions_[i].name.empty() ? "question " + std::to_string(i + 1) : "${" + questions_[i].name + "}";
  }
};

// Finds the first named language with a text for `base` in this row and reports the languages that
// have none. With a single language there is nothing to compare.
void Compiler::CheckTranslations(const Table& t, const Row& row, const std::string& base) {
  if (languages_.size() < 2) return;
  std::string given;
  for (const std::string& l : languages_)
    if (given.empty() && !t.Get(row, Table::Key(base, l == plainLanguage_ ? "" : l)).empty()) given = l;
  if (given.empty()) return;
  for (const std::string& l : languages_) {
    // The plain language has its texts in the column without "::", so its key is the base alone.
    std::string key = Table::Key(base, l == plainLanguage_ ? "" : l);
    if (!t.Get(row, key).empty()) continue;
    std::string column = l == plainLanguage_ ? base : base + "::" + l;
    // Without a column there is no cell to point to, so the message names the row; otherwise it
    // names the empty cell.
    if (!t.Has(key))
      report_.Error(t.RowAt(row), "has a " + base + " in " + (given.empty() ? "one language" : given) +
                                      " but the sheet has no column " + column + " for it");
    else
      report_.Error(t.At(row, key), column + " is empty, but " + base + " is given in " +
                                        (given == plainLanguage_ && given.empty() ? "the unnamed language" : given) +
                                        "; every language needs its own text");
  }
}

// Has to run before the other readers: it sets the language whose columns they read, the list
// CheckTranslations compares and the code page for classifiers and the template. It returns false
// only when the wanted language has no columns; other faults are reported and reading goes on.
bool Compiler::ReadSettings() {
  const Table& s = *settings_;
  const Row* row = s.rows().empty() ? nullptr : s.rows().front();
  if (s.rows().size() > 1) report_.Error(s.RowAt(*s.rows()[1]), "the settings sheet has one row of values");
  // Gives "" when the sheet has only its header. Below, a value that is not empty therefore proves
  // that `row` is not null.
  auto get = [&](const std::string& key) { return row ? s.Get(*row, key) : std::string(); };
  plainLanguage_ = get("language");
  // Every language with columns of its own, the plain one first.
  languages_.push_back(plainLanguage_);
  // Reads all tables with translatable columns, so a language used only in, say, the rules sheet
  // must be complete everywhere.
  for (const Table* t : {survey_.get(), choices_.get(), rules_.get(), classifiers_.get(), settings_.get()})
    for (const std::string& l : t->languages()) {
      bool seen = false;
      for (const std::string& k : languages_) seen = seen || Lower(k) == Lower(l);
      if (!seen) languages_.push_back(l);
    }
  // The option on the command line goes before the workbook's default_language, and an error then
  // points to the option instead of a cell.
  std::string wanted = options_.language ? *options_.language : get("default_language");
  std::string wantedAt = options_.language ? "--language" : (row ? s.At(*row, "default_language") : "");
  language_.clear();
  // Asking for the plain language by its name leaves language_ empty, which is how the plain
  // columns are selected.
  if (!wanted.empty() && Lower(wanted) != Lower(plainLanguage_)) {
    bool found = false;
    for (const std::string& l : languages_) {
      if (!l.empty() && Lower(l) == Lower(wanted)) {
        language_ = l;
        found = true;
      }
    }
    if (!found) {
      std::vector<std::string> named;
      for (const std::string& l : languages_)
        if (!l.empty()) named.push_back(l);
      report_.Error(wantedAt,
                    "the workbook has no columns in " + wanted +
                        (named.empty() ? " (it has no label::LANGUAGE columns)"
                                       : Suggest(wanted, named) + " (languages: " + Table::Join(named) + ")"));
      // No text could be looked up without a language, and going on would report every row.
      return false;
    }
  }
  out_.language = language_.empty() ? plainLanguage_ : language_;

  std::string title = row ? Translated(s, *row, "form_title") : "";
  if (row) CheckTranslations(s, *row, "form_title");
  if (title.empty()) {
    report_.Error(row ? TranslatedAt(s, *row, "form_title") : s.name() + "!A1",
                  "form_title is missing: the template needs a name");
  }
  out_.definition["name"] = title;
  if (row) jsonPlaces_["name"] = TranslatedAt(s, *row, "form_title");
  std::string version = get("version");
  if (!version.empty()) {
    int64_t v = 0;
    if (!WholeNumber(version, v) || v < 0 || v > exchange::TemplateMaxVersion)
      report_.Error(s.At(*row, "version"), "the template file version is a whole number from 0 to " +
                                               std::to_string(exchange::TemplateMaxVersion));
    else
      out_.definition["version"] = v;
  }
  // In falling order: the option, code_page::LANGUAGE, code_page, and else this 1252, the Windows
  // page for Western European languages.
  out_.codePage = 1252;
  std::string cpKey = language_.empty() ? "code_page" : "code_page::" + Lower(language_);
  std::string cp = row ? s.Get(*row, cpKey) : "";
  if (cp.empty() && row) {
    cpKey = "code_page";
    cp = s.Get(*row, cpKey);
  }
  // With the option given, the workbook's own value is not even checked.
  if (options_.codePage) {
    out_.codePage = *options_.codePage;
  } else if (!cp.empty()) {
    int64_t v = 0;
    std::string error;
    // The cell is passed off as a --codepage option, so that both sources go through the same
    // check of what the system can write.
    CommandLine line;
    line.values["--codepage"] = cp;
    int page = 0;
    // WholeNumber goes first, so text that is no number never reaches CodePageOption.
    if (!WholeNumber(cp, v) || !CodePageOption(line, page, error))
      report_.Error(s.At(*row, cpKey), "'" + cp + "' is no code page this system can write (1250, 1251, 1252 ...)");
    else
      out_.codePage = page;
  }
  return true;
}

// Groups the rows into lists_ by list name, keeping their order, for ReadQuestion to look up. Only
// the form of a code is checked here: its limits depend on the type of the question that uses the
// list.
void Compiler::ReadChoices() {
  const Table& t = *choices_;
  for (const Row* row : t.rows()) {
    std::string list = t.Get(*row, "list_name"), code = t.Get(*row, "name"), flag = Lower(t.Get(*row, "text"));
    if (list.empty()) {
      report_.Error(t.At(*row, "list_name"), "list_name is empty: which list does this choice belong to?");
      continue;
    }
    CheckTranslations(t, *row, "label");
    int64_t value = 0;
    if (!WholeNumber(code, value)) {
      report_.Error(t.At(*row, "name"), code.empty() ? "the choice's code is missing (name holds the numeric code)"
                                                     : "'" + code +
                                                           "' is no whole number: name holds the choice's "
                                                           "numeric code");
      continue;
    }
    uint8_t textFlag = 0;
    if (flag.empty() || flag == "no" || flag == "0") {
    } else if (flag == "shown" || flag == "yes" || flag == "1") {
      textFlag = 1;
    } else if (flag == "required" || flag == "2") {
      textFlag = 2;
    } else {
      report_.Error(t.At(*row, "text"),
                    "'" + t.Get(*row, "text") + "': text is empty, shown (a comment may be typed) or required");
      continue;
    }
    std::string key = Lower(list);
    auto& choices = lists_[key];
    // The list's first choice, so its spelling is remembered once for suggestions.
    if (choices.empty()) listNames_.push_back(list);
    for (const Choice& c : choices)
      if (c.code == value) {
        report_.Error(t.At(*row, "name"), "code " + std::to_string(value) + " is given already in list " + list + " (" +
                                              t.At(*c.row, "name") + ")");
        // A mark that the code is a repeat: the row is not added, and the first one with that code
        // stays.
        value = INT64_MIN;
        break;
      }
    if (value != INT64_MIN) choices.push_back({row, value, textFlag});
  }
}

// `word` is what the sheet says and `definition` what the JSON says. `argument` decides how
// ReadSurvey treats the text after the word.
struct TypeWord {
  const char* word;
  QuestionType type;
  const char* definition;
  int argument;  // 0 none, 1 a list, 2 a classifier, 3 a list or nothing
};
constexpr TypeWord typeWords[] = {{"integer", QuestionType::Integer, "Integer", 0},
                                  {"decimal", QuestionType::Real, "Real", 0},
                                  {"text", QuestionType::Text, "Text", 0},
                                  {"select_one", QuestionType::SingleChoice, "SingleChoice", 1},
                                  {"select_multiple", QuestionType::MultipleChoice, "MultipleChoice", 1},
                                  {"classifier", QuestionType::Classifier, "Classifier", 2},
                                  {"yes_no", QuestionType::YesNo, "YesNo", 3},
                                  {"yes_no_dont_know", QuestionType::YesNoDontKnow, "YesNoDontKnow", 3}};

// Works in passes. All names are collected first, because a jump refers to questions further down.
// Alternatives must exist before ReadJumps marks them, and relevance comes last, since it adds to
// the question above and must see the jumps already set there.
void Compiler::ReadSurvey() {
  const Table& t = *survey_;
  std::vector<std::string> typeList;
  for (const TypeWord& w : typeWords) typeList.push_back(w.word);
  for (const Row* row : t.rows()) {
    std::string type = t.Get(*row, "type");
    if (type.empty()) {
      report_.Error(t.At(*row, "type"), "type is empty (" + Table::Join(typeList) + ")");
      continue;
    }
    std::string word = Lower(type.substr(0, type.find_first_of(" \t")));
    // "select_one colours" splits into the word "select_one" and the argument "colours". Blanks
    // within the argument stay.
    std::string argument = Trim(type.size() > word.size() ? type.substr(word.size()) : "");
    const TypeWord* found = nullptr;
    for (const TypeWord& w : typeWords)
      if (word == w.word) found = &w;
    if (!found) {
      report_.Error(t.At(*row, "type"), "'" + type + "' is no question type" + Suggest(word, typeList) + " (" +
                                            Table::Join(typeList) + ")");
      continue;
    }
    QuestionRow q;
    q.row = row;
    q.type = found->type;
    q.name = t.Get(*row, "name");
    q.json["type"] = found->definition;
    // After these errors the question is still added, so that later rows may refer to it without
    // errors of their own.
    if (found->argument == 0 && !argument.empty()) {
      report_.Error(t.At(*row, "type"), std::string(found->word) + " takes nothing after it");
    } else if (found->argument == 1 && argument.empty()) {
      report_.Error(t.At(*row, "type"),
                    std::string(found->word) + " needs its list of choices: " + found->word + " LIST");
    } else if (found->argument == 2) {
      std::string named = t.Get(*row, "classifier");
      if (!argument.empty() && !named.empty() && argument != named)
        report_.Error(t.At(*row, "classifier"), "names classifier " + named + " but the type names " + argument);
      // The classifier may stand in the type cell or in its own column. If the two differ, the
      // type cell is used and the difference reported.
      q.list = argument.empty() ? named : argument;
      if (q.list.empty())
        report_.Error(t.At(*row, "type"), "a classifier question names its classifier: classifier NAME");
    } else {
      q.list = argument;
    }
    if (found->argument != 2 && !t.Get(*row, "classifier").empty())
      report_.Error(t.At(*row, "classifier"), "only classifier questions name a classifier");
    if (!q.name.empty()) {
      // The index is the size before the push below, so this line has to come first. emplace
      // leaves an existing entry alone: with a repeated name, references go to the earlier
      // question.
      auto [it, fresh] = byName_.emplace(Lower(q.name), questions_.size());
      if (!fresh)
        report_.Error(t.At(*row, "name"),
                      "the name " + q.name + " is given already in " + t.At(*questions_[it->second].row, "name"));
      names_.push_back(q.name);
    }
    questions_.push_back(std::move(q));
  }
  for (size_t i = 0; i < questions_.size(); ++i) ReadQuestion(i);
  for (size_t i = 0; i < questions_.size(); ++i) ReadJumps(i);
  ReadRelevance();
}

// A blank cell means no. For any other word it returns false and leaves `value` as it was.
bool YesNoWord(const std::string& text, bool& value) {
  std::string t = Lower(text);
  if (t.empty() || t == "no" || t == "false" || t == "0") {
    value = false;
  } else if (t == "yes" || t == "true" || t == "1") {
    value = true;
  } else {
    return false;
  }
  return true;
}

// Fills the question's JSON apart from where it leads. It needs lists_ and classifierNames_, so
// choices and classifiers must have been read.
void Compiler::ReadQuestion(size_t index) {
  const Table& t = *survey_;
  QuestionRow& q = questions_[index];
  const Row& row = *q.row;
  // Places count from 0, unlike the question numbers of jumps and rules. The first question's
  // label is "questions[0].text".
  std::string place = "questions[" + std::to_string(index) + "]";
  jsonPlaces_[place] = t.At(row, "type");
  jsonPlaces_[place + ".text"] = TranslatedAt(t, row, "label");
  jsonPlaces_[place + ".comment"] = TranslatedAt(t, row, "hint");
  jsonPlaces_[place + ".flags"] = t.At(row, "flags");
  // The classifier's name can come from the type cell, and errors about it are led there.
  jsonPlaces_[place + ".classifier"] = t.At(row, "type");
  jsonPlaces_[place + ".jump"] = t.At(row, "jump");
  jsonPlaces_[place + ".blankJump"] = t.At(row, "blank_jump");
  jsonPlaces_[place + ".ranges"] = t.At(row, "constraint");
  jsonPlaces_[place + ".navigation"] = t.At(row, "jump");

  CheckTranslations(t, row, "label");
  CheckTranslations(t, row, "hint");
  std::string label = Translated(t, row, "label");
  if (label.empty()) report_.Error(TranslatedAt(t, row, "label"), "the question has no label");
  q.json["text"] = label;
  std::string hint = Translated(t, row, "hint");
  if (!hint.empty()) q.json["comment"] = hint;

  // Flags: required is the opposite of "blank allowed"; the others by name or letter.
  bool required = false;
  if (!YesNoWord(t.Get(row, "required"), required))
    report_.Error(t.At(row, "required"), "'" + t.Get(row, "required") + "': required is yes or no");
  q.blankAllowed = !required;
  ojson flags = ojson::array();
  // This flag follows from the required column alone; flagWords has no word for it.
  if (!required) flags.push_back("BlankAllowed");
  static const std::vector<std::pair<std::string, std::string>> flagWords = {{"key", "Key"},
                                                                             {"auto_key", "AutoKey"},
                                                                             {"autokey", "AutoKey"},
                                                                             {"carry_over", "CarryOver"},
                                                                             {"carryover", "CarryOver"},
                                                                             {"comment", "Comment"},
                                                                             {"w", "W"}};
  std::string flagText = t.Get(row, "flags");
  // One separator is left, so "key, w" is cut at blanks; the empty word between comma and blank is
  // passed over below.
  for (char& ch : flagText)
    if (ch == ',' || ch == ';') ch = ' ';
  size_t at = 0;
  while (at < flagText.size()) {
    size_t end = flagText.find(' ', at);
    std::string word = flagText.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? flagText.size() : end + 1;
    if (word.empty()) continue;
    std::string name;
    for (const auto& [w, n] : flagWords)
      if (Lower(word) == w) name = n;
    if (name.empty()) {
      std::vector<std::string> words;
      for (const auto& [w, n] : flagWords) words.push_back(w);
      report_.Error(t.At(row, "flags"), "'" + word + "' is no flag" + Suggest(word, words) +
                                            " (key, auto_key, carry_over, comment, w; required says whether a "
                                            "blank is allowed)");
      continue;
    }
    flags.push_back(name);
  }
  if (!flags.empty()) q.json["flags"] = flags;

  // Alternatives: the list's choices, or the buttons of yes/no.
  bool choice = q.type == QuestionType::SingleChoice || q.type == QuestionType::MultipleChoice;
  bool yesNo = q.type == QuestionType::YesNo || q.type == QuestionType::YesNoDontKnow;
  // A yes/no question takes its labels from a list if it names one, and otherwise gets the fixed
  // buttons further down.
  if (choice || (yesNo && !q.list.empty())) {
    auto it = lists_.find(Lower(q.list));
    if (it == lists_.end()) {
      report_.Error(t.At(row, "type"), "list " + q.list + " is not in the choices sheet" + Suggest(q.list, listNames_));
    } else {
      ojson alternatives = ojson::array();
      for (size_t j = 0; j < it->second.size(); ++j) {
        const Choice& c = it->second[j];
        std::string aplace = place + ".alternatives[" + std::to_string(j) + "]";
        jsonPlaces_[aplace] = choices_->At(*c.row, "name");
        jsonPlaces_[aplace + ".name"] = TranslatedAt(*choices_, *c.row, "label");
        jsonPlaces_[aplace + ".code"] = choices_->At(*c.row, "name");
        jsonPlaces_[aplace + ".textFlag"] = choices_->At(*c.row, "text");
        ojson a;
        a["code"] = c.code;
        a["name"] = Translated(*choices_, *c.row, "label");
        // A choice without a comment carries no entry at all instead of a 0.
        if (c.textFlag) a["textFlag"] = c.textFlag;
        // The codes an answer can hold, checked here so that they come with every other error.
        const bool multiple = q.type == QuestionType::MultipleChoice;
        // A list can serve several questions, so a bad code is reported once for single and once
        // for multiple choices, whose limits differ. The insert stands last in the condition, so
        // only rows that are out of range are remembered.
        const int64_t lowest = multiple ? 1 : 0,
                      highest = multiple ? exchange::MaxMultipleChoiceCode : exchange::MaxSingleChoiceCode;
        if (!yesNo && (c.code < lowest || c.code > highest) && reportedCodes_.insert({c.row->number, multiple}).second)
          report_.Error(
              choices_->At(*c.row, "name"),
              "must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                  (multiple ? " (the codes of a multiple choice, list " : " (the codes of a single choice, list ") +
                  q.list + ")");
        if (yesNo && (c.code < 1 || c.code > (q.type == QuestionType::YesNo ? 2 : 3)))
          report_.Error(choices_->At(*c.row, "name"),
                        std::string("a yes/no question's codes are 1 Yes, 2 No") +
                            (q.type == QuestionType::YesNoDontKnow ? ", 3 Don't know" : ""));
        // Added even after an error about its code. Finish does not read the definition once there
        // are errors, while ReadJumps can still match the answer.
        alternatives.push_back(a);
      }
      q.json["alternatives"] = alternatives;
    }
  } else if (yesNo) {
    ojson alternatives = ojson::array();
    // The pairs become a JSON object because each is a string and a value. The codes 1, 2 and 3
    // are the same that a list for yes/no must use.
    alternatives.push_back({{"code", 1}, {"name", "Yes"}});
    alternatives.push_back({{"code", 2}, {"name", "No"}});
    if (q.type == QuestionType::YesNoDontKnow) alternatives.push_back({{"code", 3}, {"name", "Don't know"}});
    q.json["alternatives"] = alternatives;
  }

  // The valid intervals, with the codes for "don't know" and "refused".
  bool numeric = q.type == QuestionType::Integer || q.type == QuestionType::Real;
  bool whole = q.type == QuestionType::Integer;
  std::string constraint = t.Get(row, "constraint");
  ojson ranges = ojson::array();
  if (!constraint.empty()) {
    std::vector<Token> tokens;
    std::string error;
    std::vector<Span> spans;
    if (!numeric) {
      report_.Error(t.At(row, "constraint"), "only integer and decimal questions take a constraint");
    } else if (!Lex(constraint, tokens, error)) {
      report_.Error(t.At(row, "constraint"), error);
    } else {
      // . >= a and . <= b [or ...] | . in a..b, c
      Cursor c(tokens);
      bool ok = true;
      // The outer loop takes the parts joined by "or", the inner one the comparisons joined by
      // "and". For an integer question ". >= 15 and . <= 110 or . = 999" gives two ranges: 15 to
      // 110 from the first part, 999 to 999 from the second.
      do {
        // Parentheses may enclose one group of "and" parts, not several joined by "or".
        bool paren = c.Take(Tok::Open);
        Span span;
        bool any = false;
        do {
          if (!c.Take(Tok::Dot)) {
            error = "a constraint speaks of the answer as '.': . >= 15 and . <= 110, or . in 1..10, 20..30";
            ok = false;
            break;
          }
          std::vector<Span> part;
          if (!ReadCondition(c, whole, false, part, error)) {
            ok = false;
            break;
          }
          if (part.size() != 1 && any) {
            error = "'in' stands alone: . in 1..10, 20..30";
            ok = false;
            break;
          }
          if (part.size() > 1 || (part.size() == 1 && part[0].from && part[0].to)) {
            if (any) {
              error = "write . >= a and . <= b, or . in a..b";
              ok = false;
              break;
            }
            for (const Span& s : part) ranges.push_back({{"from", NumberJson(*s.from)}, {"to", NumberJson(*s.to)}});
            any = true;
            span = {};
            continue;
          }
          // A part with one end sets only that end, so ". >= 15" and ". <= 110" meet in a single
          // span.
          if (part[0].from) span.from = part[0].from;
          if (part[0].to) span.to = part[0].to;
          any = true;
        } while (c.Word("and"));
        if (!ok) break;
        // A span without either end was written already or never filled. A side left open goes out
        // as null.
        if (span.from || span.to) {
          ojson r;
          r["from"] = span.from ? NumberJson(*span.from) : ojson(nullptr);
          r["to"] = span.to ? NumberJson(*span.to) : ojson(nullptr);
          ranges.push_back(r);
        }
        if (paren && !c.Take(Tok::Close)) {
          error = "')' is missing";
          ok = false;
          break;
        }
      } while (c.Word("or"));
      // Parsing stops at the first token it cannot use, so anything left over is an error instead
      // of being dropped.
      if (ok && !c.Is(Tok::End)) {
        error = "'" + c.Peek().text + "' is not understood here; write . >= 15 and . <= 110, or . in 1..10, 20..30";
        ok = false;
      }
      if (!ok) report_.Error(t.At(row, "constraint"), error);
    }
  }
  for (const char* key : {"dont_know", "refused"}) {
    std::string code = t.Get(row, key);
    if (code.empty()) continue;
    double v = 0;
    if (!numeric) {
      report_.Error(t.At(row, key), std::string(key) +
                                        " is a code an integer or decimal question also accepts; "
                                        "a choice question has it among its choices");
    } else if (!Number(code, v) || (whole && v != std::floor(v))) {
      report_.Error(t.At(row, key), "'" + code + "' is no " + (whole ? "whole number" : "number"));
    } else {
      // Added as a range of its own, since the code mostly lies outside the constraint: 15 to 110
      // with 999 for dont_know accepts both. Without a constraint it is left out, because it would
      // then be the only range.
      if (!constraint.empty()) ranges.push_back({{"from", NumberJson(v)}, {"to", NumberJson(v)}});
      // The store keeps the code, so that exports tell it from an answer.
      if (v == std::floor(v) && std::fabs(v) <= 16777216) q.json[key] = static_cast<int64_t>(v);
    }
  }
  if (!ranges.empty()) q.json["ranges"] = ranges;

  if (q.type == QuestionType::Classifier && !q.list.empty()) {
    q.json["classifier"] = q.list;
    // A warning and not an error, as the handheld may have the classifier from elsewhere. Without
    // a classifiers sheet nothing is said at all.
    if (classifiers_->present() && !classifierNames_.count(Lower(q.list))) {
      std::vector<std::string> known(classifierNames_.begin(), classifierNames_.end());
      report_.Warn(t.At(row, "type"), "classifier " + q.list +
                                          " is not in the classifiers sheet; the handheld must have it already" +
                                          Suggest(Lower(q.list), known));
    }
  }
  if (!q.name.empty()) q.json["variable"] = q.name;
}

// Turns "end", a name or ${name} into what the definition holds: the word "end" or the question's
// number counted from 1. False means the fault has been reported under `at`.
bool Compiler::Target(const std::string& text, size_t from, const std::string& at, ojson& target) {
  std::string t = Trim(text);
  if (Lower(t) == "end") {
    target = "end";
    return true;
  }
  std::string name = t;
  // The 3 characters are "${" and "}". "${}" is too short for this and is looked up as it stands,
  // which reports it.
  if (t.size() > 3 && t.compare(0, 2, "${") == 0 && t.back() == '}') name = Trim(t.substr(2, t.size() - 3));
  auto it = byName_.find(Lower(name));
  if (it == byName_.end()) {
    report_.Error(at, "${" + name + "} is not a question" + Suggest(name, names_, "${", "}"));
    return false;
  }
  // `from` is an index, so a jump to the question itself is refused along with those backwards.
  if (it->second <= from) {
    report_.Error(at, "${" + name + "} is question " + std::to_string(it->second + 1) +
                          ", not after this one: the handheld jumps only forward");
    return false;
  }
  target = static_cast<int64_t>(it->second + 1);
  return true;
}

// Three outcomes: false when no question stands here, with nothing taken or reported; true with an
// index; and true with SIZE_MAX for an unknown name, which has been reported. Callers must test
// for SIZE_MAX before using the index.
bool Compiler::Subject(Cursor& c, size_t self, const std::string& at, bool allowDot, size_t& question) {
  if (allowDot && c.Take(Tok::Dot)) {
    question = self;
    return true;
  }
  if (!c.Is(Tok::Var)) return false;
  std::string name = c.Next().text;
  auto it = byName_.find(Lower(name));
  if (it == byName_.end()) {
    report_.Error(at, "${" + name + "} is not a question" + Suggest(name, names_, "${", "}"));
    question = SIZE_MAX;
    return true;
  }
  question = it->second;
  return true;
}

// Reads blank_jump and then the jump cell, whose parts are joined by ";". A plain target becomes
// "jump". A condition becomes intervals in "navigation" for a number question, or a "next" on each
// alternative it holds for a coded one.
void Compiler::ReadJumps(size_t index) {
  const Table& t = *survey_;
  QuestionRow& q = questions_[index];
  const Row& row = *q.row;
  std::string blank = t.Get(row, "blank_jump");
  if (!blank.empty()) {
    ojson target;
    if (!q.blankAllowed) {
      report_.Error(t.At(row, "blank_jump"),
                    "a required question is never left blank: set required to no for a "
                    "blank jump");
    } else if (Target(blank, index, t.At(row, "blank_jump"), target)) {
      q.json["blankJump"] = target;
    }
  }
  std::string jump = t.Get(row, "jump");
  if (jump.empty()) return;
  std::string at = t.At(row, "jump");
  std::vector<Token> tokens;
  std::string error;
  if (!Lex(jump, tokens, error)) {
    report_.Error(at, error + "; " + JumpForms);
    return;
  }
  Cursor c(tokens);
  bool numeric = q.type == QuestionType::Integer || q.type == QuestionType::Real;
  // True whenever ReadQuestion wrote alternatives, so multiple choices are included here.
  bool coded = q.json.contains("alternatives");
  ojson navigation = ojson::array();
  do {
    // Allows a ";" after the last part.
    if (c.Is(Tok::End)) break;
    if (!c.Word("if")) {
      // An unconditional jump: a name or end.
      const Token& tok = c.Next();
      ojson target;
      // The ${} is put back so that Target can tell a question named end from the word end.
      std::string text = tok.kind == Tok::Var ? "${" + tok.text + "}" : tok.text;
      if (tok.kind != Tok::Var && !(tok.kind == Tok::Word)) {
        report_.Error(at, "'" + tok.text + "' is not understood here; " + JumpForms);
        return;
      }
      // A second plain target could never be reached beside the first.
      if (q.json.contains("jump")) {
        report_.Error(at, "a question has one jump that always applies");
        return;
      }
      if (Target(text, index, at, target)) q.json["jump"] = target;
      continue;
    }
    size_t subject = 0;
    if (!Subject(c, index, at, true, subject)) {
      report_.Error(at, "'if' is followed by the question, . or ${" + q.name + "}; " + JumpForms);
      return;
    }
    if (subject == SIZE_MAX) return;
    // A jump is stored in the question it follows, so it can decide by that question's answer
    // only.
    if (subject != index) {
      report_.Error(at, "the jump after this question decides by its own answer, not by " + QuestionRef(subject) +
                            "; put it in the row of " + QuestionRef(subject) + ", or use relevant");
      return;
    }
    if (!numeric && !coded) {
      report_.Error(at, "a " + q.json["type"].get<std::string>() +
                            " question's jump cannot depend on its answer: write ${name} or end");
      return;
    }
    std::vector<Span> spans;
    // Codes are whole numbers, so every type but decimal is read as whole.
    if (!ReadCondition(c, !numeric || q.type == QuestionType::Integer, false, spans, error)) {
      report_.Error(at, error + "; " + JumpForms);
      return;
    }
    if (!c.Word("go") || !c.Word("to")) {
      report_.Error(at, "'go to' and the question must follow the condition; " + std::string(JumpForms));
      return;
    }
    const Token& tok = c.Next();
    ojson target;
    if (tok.kind != Tok::Var && tok.kind != Tok::Word) {
      report_.Error(at, "'go to' takes ${name} or end");
      return;
    }
    if (!Target(tok.kind == Tok::Var ? "${" + tok.text + "}" : tok.text, index, at, target)) return;
    // Each interval becomes an entry with the same target: for an integer question "if . < 15 go
    // to ${work}" gives from null, to 14.
    if (numeric) {
      for (const Span& s : spans) {
        ojson r;
        r["from"] = s.from ? NumberJson(*s.from) : ojson(nullptr);
        r["to"] = s.to ? NumberJson(*s.to) : ojson(nullptr);
        r["next"] = target;
        navigation.push_back(r);
      }
    } else {
      // The alternatives whose codes the condition holds.
      ojson& alternatives = q.json["alternatives"];
      bool any = false;
      for (auto& a : alternatives) {
        int64_t code = a["code"].get<int64_t>();
        bool inside = false;
        for (const Span& s : spans) inside = inside || ((!s.from || code >= *s.from) && (!s.to || code <= *s.to));
        if (!inside) continue;
        any = true;
        // An alternative has room for one target, so two conditions that hold the same code clash.
        if (a.contains("next")) {
          report_.Error(at, "the answer " + std::to_string(code) + " has a jump already");
          return;
        }
        a["next"] = target;
        // Remembered for ReadRelevance, which names this cell when it wants the same alternative.
        q.nextSetAt[code] = at;
      }
      // A condition that holds none of the codes would do nothing, so it is reported with the
      // codes there are.
      if (!any) {
        std::string codes;
        for (auto& a : alternatives) codes += (codes.empty() ? "" : ", ") + std::to_string(a["code"].get<int64_t>());
        report_.Error(at, "no answer of this question meets the condition (its codes: " + codes + ")");
        return;
      }
    }
  } while (c.Take(Tok::Semicolon));
  if (!c.Is(Tok::End)) {
    report_.Error(at, "'" + c.Peek().text + "' is not understood here; " + JumpForms);
    return;
  }
  // Written at the end only; the returns above leave it out, each after an error.
  if (!navigation.empty()) q.json["navigation"] = navigation;
}

// Relevance has no form of its own in the definition. It becomes a jump on the question right
// above, taken when the condition does not hold and leading past the rows that share it.
void Compiler::ReadRelevance() {
  const Table& t = *survey_;
  size_t i = 0;
  while (i < questions_.size()) {
    std::string relevant = t.Get(*questions_[i].row, "relevant");
    if (relevant.empty()) {
      ++i;
      continue;
    }
    // The rows that follow with the same condition are skipped together.
    size_t last = i;
    while (last + 1 < questions_.size() && t.Get(*questions_[last + 1].row, "relevant") == relevant) ++last;
    // Rows share a condition only if the trimmed cells are equal letter for letter; another
    // spelling of the same condition starts a group of its own.
    std::string at = t.At(*questions_[i].row, "relevant");
    size_t first = i;
    // Moved on before any check, so each `continue` below goes to the next group.
    i = last + 1;
    // `last` counts from 0 and the target from 1, hence the 2: when questions 4 to 6 share a
    // condition, `last` is 5 and the target is 7. With no question after the group the target is
    // "end".
    ojson target = last + 1 >= questions_.size() ? ojson("end") : ojson(static_cast<int64_t>(last + 2));
    std::vector<Token> tokens;
    std::string error;
    if (!Lex(relevant, tokens, error)) {
      report_.Error(at, error + "; " + RelevantForms);
      continue;
    }
    Cursor c(tokens);
    size_t subject = 0;
    if (!Subject(c, first, at, false, subject)) {
      report_.Error(at, std::string("cannot become a jump: ") + RelevantForms);
      continue;
    }
    if (subject == SIZE_MAX) continue;
    // Any question further up is refused, since its jump would also pass over the questions in
    // between.
    if (first == 0 || subject != first - 1) {
      report_.Error(at, "cannot become a jump: " + std::string(RelevantForms) +
                            (first == 0 ? " (the first question has none)" : " (here " + QuestionRef(first - 1) + ")"));
      continue;
    }
    QuestionRow& p = questions_[subject];
    if (c.Word("is")) {
      if (!c.Word("answered") || !c.Is(Tok::End)) {
        report_.Error(at, std::string("cannot become a jump: ") + RelevantForms);
        continue;
      }
      // The condition can never fail here, so no jump is written and the author is only warned.
      if (!p.blankAllowed) {
        report_.Warn(at, QuestionRef(subject) + " is required, so it is always answered");
      } else if (p.json.contains("blankJump")) {
        report_.Error(at, QuestionRef(subject) + " has a blank jump already (" + t.At(*p.row, "blank_jump") + ")");
      } else {
        // "Is answered" fails exactly when the question was left blank, which is the case a blank
        // jump covers.
        p.json["blankJump"] = target;
      }
      continue;
    }
    bool numeric = p.type == QuestionType::Integer || p.type == QuestionType::Real;
    // Multiple choice is left out: several of its codes can be chosen at once, so no single answer
    // decides.
    bool coded =
        p.type == QuestionType::SingleChoice || p.type == QuestionType::YesNo || p.type == QuestionType::YesNoDontKnow;
    if (!numeric && !coded) {
      report_.Error(at,
                    "cannot become a jump: only the answer of a single choice, yes/no or number question "
                    "skips questions; " +
                        std::string(RelevantForms));
      continue;
    }
    std::vector<Span> skip;
    // What skips: the complement of the condition.
    if (!ReadCondition(c, !numeric || p.type == QuestionType::Integer, true, skip, error) || !c.Is(Tok::End)) {
      report_.Error(at, "cannot become a jump: " + (error.empty() ? std::string(RelevantForms) : error));
      continue;
    }
    if (numeric) {
      // operator[] creates a null entry when the question has no navigation yet. Entries from its
      // own jump cell stay and come first.
      ojson& navigation = p.json["navigation"];
      if (navigation.is_null()) navigation = ojson::array();
      for (const Span& s : skip) {
        ojson r;
        r["from"] = s.from ? NumberJson(*s.from) : ojson(nullptr);
        r["to"] = s.to ? NumberJson(*s.to) : ojson(nullptr);
        r["next"] = target;
        navigation.push_back(r);
      }
      // From here on, complaints about this navigation lead to the relevant cell instead of the
      // jump cell of the question above.
      jsonPlaces_["questions[" + std::to_string(subject) + "].navigation"] = at;
    } else {
      for (auto& a : p.json["alternatives"]) {
        int64_t code = a["code"].get<int64_t>();
        bool skips = false;
        for (const Span& s : skip) skips = skips || ((!s.from || code >= *s.from) && (!s.to || code <= *s.to));
        if (!skips) continue;
        // The question's own jump has taken this answer; it stays, and the message names the cell
        // that set it.
        if (a.contains("next")) {
          report_.Error(at, "the answer " + std::to_string(code) + " of " + QuestionRef(subject) +
                                " has a jump already (" + p.nextSetAt[code] + ")");
          continue;
        }
        a["next"] = target;
      }
    }
  }
}

// ---- rules

struct RuleOp {
  const char* text;
  const char* name;
};
// Covers the six operators Lex can produce, so the search in RuleTest finds a name for each of
// them.
constexpr RuleOp ruleOps[] = {{"<", "less"},      {">", "greater"}, {"<=", "not greater"},
                              {">=", "not less"}, {"=", "equal"},   {"<>", "not equal"}};

// Reads one test and appends one condition to the list. On failure it appends nothing and has
// reported the reason.
bool Compiler::RuleTest(Cursor& c, ojson& conditions, const std::string& at) {
  // [all|some of] ${a}[..${b}] is [not] answered | ${v} op N | ${v} [not] in list
  std::string quantifier;
  // Two words are looked at before either is taken, so "all" or "some" counts as a quantifier only
  // with "of" after it.
  if (c.Peek().kind == Tok::Word && (c.Peek().text == "all" || c.Peek().text == "some") &&
      c.Peek(1).kind == Tok::Word && c.Peek(1).text == "of") {
    quantifier = c.Next().text;
    c.Next();
  }
  size_t question = 0, question2 = SIZE_MAX;
  // The dot is not allowed, as a rule belongs to no question; the 0 for `self` is therefore not
  // used.
  if (!Subject(c, 0, at, false, question)) {
    report_.Error(at, "'" + c.Peek().text + "' is not understood here: a test begins with a question, ${name}");
    return false;
  }
  if (question == SIZE_MAX) return false;
  if (c.Take(Tok::Range)) {
    if (!Subject(c, 0, at, false, question2)) {
      report_.Error(at, "a range of questions is ${first}..${last}");
      return false;
    }
    if (question2 == SIZE_MAX) return false;
    if (question2 < question) {
      report_.Error(at, "the range " + QuestionRef(question) + ".." + QuestionRef(question2) + " runs backwards");
      return false;
    }
  }
  ojson cond;
  cond["item"] = static_cast<int64_t>(question + 1);
  if (c.Word("is")) {
    bool negated = c.Word("not");
    if (!c.Word("answered")) {
      report_.Error(at, "'is' goes with 'answered' or 'not answered'");
      return false;
    }
    const char* op = nullptr;
    // "all of" and no quantifier mean the same: only "some" chooses other operators.
    if (quantifier == "some")
      op = negated ? "no answer in some" : "some is answered";
    else
      op = negated ? "no answer" : "is answered";
    // A range from a question to itself is written as that single question.
    if (question2 != SIZE_MAX && question2 != question) cond["item2"] = static_cast<int64_t>(question2 + 1);
    cond["operator"] = op;
    conditions.push_back(cond);
    return true;
  }
  if (!quantifier.empty() || question2 != SIZE_MAX) {
    report_.Error(at, "a range of questions takes only 'is answered' or 'is not answered'");
    return false;
  }
  QuestionType type = questions_[question].type;
  bool numeric = type == QuestionType::Integer || type == QuestionType::Real;
  bool listed =
      type == QuestionType::SingleChoice || type == QuestionType::Integer || type == QuestionType::MultipleChoice;
  std::string typeName = questions_[question].json["type"].get<std::string>();
  bool negated = false;
  if (c.Is(Tok::Op)) {
    std::string op = c.Next().text;
    if (!c.Is(Tok::Number)) {
      report_.Error(at, "a number must follow " + op);
      return false;
    }
    double n = c.Next().number;
    if (!numeric) {
      // A single choice compared for (in)equality is a list test.
      if ((op == "=" || op == "<>") && listed && n == std::floor(n) && n >= 0 && n <= 65535) {
        cond["operator"] = op == "=" ? "in" : "not in";
        cond["values"] = ojson::array({static_cast<int64_t>(n)});
        conditions.push_back(cond);
        return true;
      }
      report_.Error(at, QuestionRef(question) + " is a " + typeName +
                            " question: the handheld's rules compare only integer and decimal answers with " + op +
                            (listed ? "; write = CODE, in (1, 2) or not in (1, 2)" : "; test it with is answered"));
      return false;
    }
    for (const RuleOp& o : ruleOps)
      if (op == o.text) cond["operator"] = o.name;
    cond["value"] = NumberJson(n);
    conditions.push_back(cond);
    return true;
  }
  if (c.Word("not")) negated = true;
  if (!c.Word("in")) {
    report_.Error(at, "'" + c.Peek().text +
                          "' is not understood here: a test is ${q} = 2, ${q} in (1, 2), "
                          "${q} is answered (=, <>, <, >, <=, >=, in, not in)");
    return false;
  }
  if (!listed) {
    report_.Error(at, QuestionRef(question) + " is a " + typeName +
                          " question: 'in' tests single choice, multiple choice and integer answers");
    return false;
  }
  bool paren = c.Take(Tok::Open);
  ojson values = ojson::array();
  do {
    if (!c.Is(Tok::Number)) {
      report_.Error(at, "'in' takes whole numbers: in (1, 2, 5..7)");
      return false;
    }
    double a = c.Next().number, b = a;
    if (c.Take(Tok::Range) && c.Is(Tok::Number)) b = c.Next().number;
    // `b` is never below `a` past this point, and the cap on b - a limits how many values one
    // range adds.
    if (a != std::floor(a) || b != std::floor(b) || a < 0 || b > 65535 || b < a || b - a > 1000) {
      report_.Error(at, "'in' takes whole numbers from 0 to 65535 (ranges of at most 1000)");
      return false;
    }
    // The list has no ranges, so each is written out: "5..7" adds 5, 6 and 7.
    for (double v = a; v <= b; ++v) values.push_back(static_cast<int64_t>(v));
  } while (c.Take(Tok::Comma));
  if (paren && !c.Take(Tok::Close)) {
    report_.Error(at, "')' is missing after the list");
    return false;
  }
  cond["operator"] = negated ? "not in" : "in";
  cond["values"] = values;
  conditions.push_back(cond);
  return true;
}

// The template's rules are tokens in infix order, AND implied between
// neighbours and binding more strongly than OR: the expression is copied
// as written, parentheses and all.
bool Compiler::RuleExpression(Cursor& c, ojson& conditions, int depth, const std::string& at, int& operands,
                              int& operators) {
  // "${a} = 1 and (${b} = 2 or ${c} = 3)" gives the tokens a, "(", b, "OR", c, ")". That counts 3
  // operands and 3 operators: the implied AND, the parenthesis and the OR.
  bool first = true;
  do {
    if (!first) {
      conditions.push_back({{"operator", "OR"}});
      ++operators;
    }
    bool firstFactor = true;
    do {
      if (!firstFactor) ++operators;  // the implied AND
      firstFactor = false;
      if (c.Take(Tok::Open)) {
        conditions.push_back({{"operator", "("}});
        ++operators;
        // Every parenthesis is a call of its own, so the depth is bounded: the 22nd nested one is
        // refused.
        if (depth > 20 || !RuleExpression(c, conditions, depth + 1, at, operands, operators)) {
          if (depth > 20) report_.Error(at, "too many parentheses");
          return false;
        }
        if (!c.Take(Tok::Close)) {
          report_.Error(at, "')' is missing");
          return false;
        }
        // Not counted, as the opening one already stands for the pair.
        conditions.push_back({{"operator", ")"}});
      } else {
        if (!RuleTest(c, conditions, at)) return false;
        ++operands;
      }
    } while (c.Word("and"));
    first = false;
  } while (c.Word("or"));
  return true;
}

// Reads each rule by RuleExpression. Since it refers to questions by number, it runs after the
// survey.
void Compiler::ReadRules() {
  const Table& t = *rules_;
  ojson rules = ojson::array();
  std::map<std::string, std::string> seen;
  for (const Row* row : t.rows()) {
    std::string condition = t.Get(*row, "condition"), name = t.Get(*row, "name");
    std::string at = t.At(*row, "condition");
    // Counts accepted rules only, so that the place fits the rule's position in the JSON even if
    // rows before it were refused.
    size_t index = rules.size();
    std::string place = "rules[" + std::to_string(index) + "]";
    if (!name.empty()) {
      auto [it, fresh] = seen.emplace(Lower(name), t.At(*row, "name"));
      if (!fresh) report_.Error(t.At(*row, "name"), "the rule name " + name + " is given already in " + it->second);
    }
    CheckTranslations(t, *row, "message");
    if (condition.empty()) {
      report_.Error(at, "the rule has no condition");
      continue;
    }
    std::vector<Token> tokens;
    std::string error;
    ojson rule;
    rule["message"] = Translated(t, *row, "message");
    std::string severity = Lower(t.Get(*row, "severity"));
    if (severity == "warning") {
      // Only a warning gets a status; for an error, or an empty severity, none is written.
      rule["status"] = 2;
    } else if (!severity.empty() && severity != "error") {
      report_.Error(t.At(*row, "severity"), "'" + t.Get(*row, "severity") + "': severity is error or warning");
    }
    ojson conditions = ojson::array();
    if (!Lex(condition, tokens, error)) {
      report_.Error(at, error);
      continue;
    }
    Cursor c(tokens);
    int operands = 0, operators = 0;
    // Ensures that a failed rule leaves at least one error, without a second one where the parser
    // has spoken already.
    size_t before = report_.count();
    if (!RuleExpression(c, conditions, 0, at, operands, operators)) {
      if (report_.count() == before) report_.Error(at, "cannot be read as a rule");
      continue;
    }
    if (!c.Is(Tok::End)) {
      report_.Error(at, "'" + c.Peek().text +
                            "' is not understood here: tests are joined by and, or and "
                            "parentheses");
      continue;
    }
    // The handheld evaluates with room for 50 values and 50 pending operators.
    if (operands > 50 || operators > 50) {
      report_.Error(at, "too long for the handheld: at most 50 tests and 50 and/or/parentheses in one rule");
      continue;
    }
    rule["conditions"] = conditions;
    jsonPlaces_[place] = at;
    jsonPlaces_[place + ".message"] = TranslatedAt(t, *row, "message");
    jsonPlaces_[place + ".status"] = t.At(*row, "severity");
    rules.push_back(rule);
    // Runs parallel to the rules array. A rule without a name is known by its number, which the
    // tests can then use.
    out_.ruleNames.push_back(name.empty() ? std::to_string(index + 1) : name);
  }
  if (!rules.empty()) out_.definition["rules"] = rules;
}

// ---- classifiers

void Compiler::ReadClassifiers() {
  // Works in two rounds: rows are first gathered by classifier, because one classifier spans many
  // rows, and then each is built from its file or its rows. It needs the code page from
  // ReadSettings.
  const Table& t = *classifiers_;
  struct Pending {
    std::string name;
    ojson entries = ojson::array();
    // at[i] is the cell of entries[i]; both must grow together, or an error would lead to the
    // wrong row.
    std::vector<std::string> at;  // per entry
    std::string file, fileAt;
  };
  std::vector<Pending> pending;
  std::map<std::string, size_t> index;
  for (const Row* row : t.rows()) {
    std::string name = t.Get(*row, "classifier");
    if (name.empty()) {
      report_.Error(t.At(*row, "classifier"), "the classifier's name is missing");
      continue;
    }
    auto [it, fresh] = index.emplace(Lower(name), pending.size());
    // Classifiers come out in the order of their first row. The reference taken next holds only
    // for this row, as a later push can move the elements.
    if (fresh) pending.push_back(Pending{name, ojson::array(), {}, "", ""});
    Pending& p = pending[it->second];
    std::string file = t.Get(*row, "file"), code = t.Get(*row, "code");
    if (!file.empty()) {
      if (!p.file.empty() || !p.entries.empty())
        report_.Error(t.At(*row, "file"), "classifier " + name +
                                              " takes its values from one file or from rows, "
                                              "not both");
      p.file = file;
      p.fileAt = t.At(*row, "file");
      if (!code.empty()) report_.Error(t.At(*row, "code"), "a row naming a file has no code of its own");
      continue;
    }
    if (!p.file.empty())
      report_.Error(t.At(*row, "code"), "classifier " + name + " takes its values from " + p.file + " already");
    CheckTranslations(t, *row, "label");
    int64_t value = 0;
    if (!WholeNumber(code, value)) {
      report_.Error(t.At(*row, "code"), "'" + code + "' is no whole number");
      continue;
    }
    p.entries.push_back({{"code", value}, {"value", Translated(t, *row, "label")}});
    p.at.push_back(TranslatedAt(t, *row, "label"));
  }
  for (Pending& p : pending) {
    // Entered even if building fails below, so that the survey does not also warn that the
    // classifier is missing.
    classifierNames_.insert(Lower(p.name));
    BuiltClassifier built;
    Diagnostics d;
    bool ok = false;
    if (!p.file.empty()) {
      // Relative to the workbook's folder; joining with an absolute path gives that path itself.
      std::filesystem::path path = std::filesystem::path(wb_.folder) / p.file;
      std::string bytes, error;
      if (!ReadWholeFile(path.string(), bytes, error)) {
        report_.Error(p.fileAt, error);
        continue;
      }
      ok = ReadClassifierCsv(bytes, out_.codePage, p.name, built.classifier, d);
      for (const std::string& e : d.errors) report_.Error(p.fileAt, path.string() + ": " + e);
      if (ok) {
        ojson entries = ojson::array();
        // The values are in the target code page at this point and are turned back into UTF-8,
        // which JSON text requires.
        for (const auto& e : built.classifier.entries)
          entries.push_back({{"code", e.code}, {"value", WideToUtf8(AnsiToWide(e.value, out_.codePage))}});
        built.definition = {{"name", p.name}, {"entries", entries}};
      }
    } else {
      built.definition = ojson{{"name", p.name}, {"entries", p.entries}};
      // For rows the definition comes first and is read back through the JSON reader, so both
      // sources fill `built.classifier` by a checking reader.
      ok = ReadClassifierJson(built.definition.dump(), out_.codePage, std::nullopt, built.classifier, d);
      for (const std::string& e : d.errors) {
        // "entries[3].value: ..." belongs to the fourth row of the classifier.
        std::string cell = "classifiers";
        size_t open = e.find('['), close = e.find(']');
        // Only messages that begin with "entries[" carry a row number; the others name the sheet
        // as a whole.
        if (e.rfind("entries[", 0) == 0 && close != std::string::npos) {
          size_t i = std::stoul(e.substr(open + 1, close - open - 1));
          if (i < p.at.size()) cell = p.at[i];
        }
        report_.Error(cell, "classifier " + p.name + ": " + e);
      }
    }
    for (const std::string& w : d.warnings) report_.Warn(p.fileAt.empty() ? "classifiers" : p.fileAt, w);
    if (ok) out_.classifiers.push_back(std::move(built));
  }
}

// ---- tests

void Compiler::ReadTests() {
  // Turns question names into indexes and rule names into numbers, so it runs after both
  // ReadSurvey and ReadRules.
  const Table& t = *tests_;
  // Gives the index counted from 0, or -1 for "end". False means that the name was reported.
  auto questionOf = [&](std::string name, const std::string& at, int& index) {
    name = Trim(name);
    if (name.size() > 3 && name.compare(0, 2, "${") == 0 && name.back() == '}')
      name = Trim(name.substr(2, name.size() - 3));
    if (Lower(name) == "end") {
      index = -1;
      return true;
    }
    auto it = byName_.find(Lower(name));
    if (it == byName_.end()) {
      report_.Error(at, name + " is not a question" + Suggest(name, names_));
      return false;
    }
    index = static_cast<int>(it->second);
    return true;
  };
  // Cuts at any one of the separator characters, trims the parts and drops the empty ones, so "a >
  // b" and "a,b" both give two parts.
  auto split = [](const std::string& text, const std::string& separators) {
    std::vector<std::string> parts;
    std::string part;
    for (char ch : text) {
      if (separators.find(ch) != std::string::npos) {
        if (!Trim(part).empty()) parts.push_back(Trim(part));
        part.clear();
      } else {
        part.push_back(ch);
      }
    }
    if (!Trim(part).empty()) parts.push_back(Trim(part));
    return parts;
  };
  for (const Row* row : t.rows()) {
    FormTest test;
    test.row = row->number;
    test.name = t.Get(*row, "test");
    if (test.name.empty()) test.name = "row " + std::to_string(row->number);
    test.answersCell = t.At(*row, "answers");
    test.pathCell = t.At(*row, "expect_path");
    test.rulesCell = t.At(*row, "expect_rules");
    // One bad part drops the whole test, but the remaining cells are still read for further
    // errors.
    bool ok = true;
    for (const std::string& pair : split(t.Get(*row, "answers"), ";")) {
      // Cut at the first "=", so a value may contain more of them; between pairs only ";"
      // separates, so it may hold commas too.
      size_t eq = pair.find('=');
      int index = 0;
      if (eq == std::string::npos) {
        report_.Error(test.answersCell, "'" + pair + "': answers are name=value; name=value");
        ok = false;
      } else if (questionOf(pair.substr(0, eq), test.answersCell, index) && index >= 0) {
        test.answers.emplace_back(index, Trim(pair.substr(eq + 1)));
      } else {
        ok = false;
      }
    }
    std::string path = t.Get(*row, "expect_path");
    // Tells an empty cell from a path that was written.
    test.pathGiven = !path.empty();
    for (const std::string& step : split(path, ", >")) {
      // "a..b": the questions from a to b, in their order.
      size_t range = step.find("..");
      int index = 0, last = 0;
      if (range == std::string::npos) {
        if (questionOf(step, test.pathCell, index))
          test.expectPath.push_back(index);
        else
          ok = false;
      } else if (questionOf(step.substr(0, range), test.pathCell, index) &&
                 questionOf(step.substr(range + 2), test.pathCell, last)) {
        // "end" has the index -1, so it can stand at neither end of a range. The range itself has
        // no blanks around its dots, as split cuts there.
        if (index < 0 || last < index) {
          report_.Error(test.pathCell, "'" + step + "': a range of questions runs from the first to a later one");
          ok = false;
        }
        for (int i = index; i <= last && i >= 0; ++i) test.expectPath.push_back(i);
      } else {
        ok = false;
      }
    }
    std::string fired = t.Get(*row, "expect_rules");
    test.rulesGiven = !fired.empty();
    // "none" leaves the list empty while rulesGiven is true, which sets it apart from an empty
    // cell.
    if (Lower(fired) != "none") {
      for (const std::string& r : split(fired, ", ")) {
        // Counted from 1, so that 0 can mean that no rule of this name was found.
        int number = 0;
        for (size_t i = 0; i < out_.ruleNames.size(); ++i)
          if (Lower(out_.ruleNames[i]) == Lower(r)) number = static_cast<int>(i) + 1;
        if (!number) {
          report_.Error(test.rulesCell, r + " is not a rule" + Suggest(r, out_.ruleNames));
          ok = false;
        }
        test.expectRules.push_back(number);
      }
    }
    if (ok) out_.tests.push_back(std::move(test));
  }
}

std::string Compiler::CellOfPlace(const std::string& place) const {
  // The longest known beginning of "questions[3].alternatives[1].name".
  std::string p = place;
  while (!p.empty()) {
    auto it = jsonPlaces_.find(p);
    if (it != jsonPlaces_.end()) return it->second;
    // Cuts one step at a time: a place below "questions[3].flags", such as
    // "questions[3].flags[1]", loses "[1]" and then finds the flags cell. If nothing fits, the
    // callers name a sheet instead.
    size_t cut = p.find_last_of(".[");
    if (cut == std::string::npos) break;
    p.resize(cut);
  }
  return "";
}

void Compiler::Finish() {
  ojson questions = ojson::array();
  for (const QuestionRow& q : questions_) questions.push_back(q.json);
  out_.definition["questions"] = questions;
  // The rules after the questions, as people write them.
  if (out_.definition.contains("rules")) {
    // ordered_json keeps the order of insertion, and ReadRules ran before the questions were
    // added; only erasing and inserting again moves the rules behind them.
    ojson rules = out_.definition["rules"];
    out_.definition.erase("rules");
    out_.definition["rules"] = rules;
  }
  // The definition can be incomplete after an error, and reading it would add complaints that
  // merely follow from the first.
  if (errors_.size()) return;
  Diagnostics d;
  TemplateOverrides overrides;
  overrides.palmUser = options_.palmUser;
  if (!ReadTemplateDefinition(out_.definition.dump(), out_.codePage, overrides, out_.form, d)) {
    for (const std::string& e : d.errors) {
      // A message begins with its place, as in "questions[2].text: ...". The place is exchanged
      // for a cell; a message without one is kept whole and put under "survey".
      size_t colon = e.find(": ");
      std::string cell = colon == std::string::npos ? "" : CellOfPlace(e.substr(0, colon));
      report_.Error(cell.empty() ? "survey" : cell, colon == std::string::npos ? e : e.substr(colon + 2));
    }
  }
  for (const std::string& w : d.warnings) {
    size_t colon = w.find(": ");
    std::string cell = colon == std::string::npos ? "" : CellOfPlace(w.substr(0, colon));
    report_.Warn(cell.empty() ? "survey" : cell, colon == std::string::npos ? w : w.substr(colon + 2));
  }
  if (errors_.size()) return;
  // Questions without a name add "", so that the list stays in step with the questions.
  for (const QuestionRow& q : questions_) out_.variables.push_back(q.name);
  std::vector<store::QuestionNames> names;
  std::vector<store::VariableProblem> problems;
  if (!store::CheckVariableNames(out_.form, out_.variables, names, problems)) {
    for (const store::VariableProblem& p : problems) {
      // Problems count questions from 1.
      const QuestionRow& q = questions_[static_cast<size_t>(p.question) - 1];
      report_.Error(survey_->At(*q.row, "name"),
                    "the name '" + p.name + "' " + p.reason + "; use '" + p.suggestion + "'");
    }
  }
}

// The order of the calls matters: settings choose language and code page, classifiers and choices
// are looked up by the survey, rules and tests need the question names, and tests need the rule
// names as well.
bool Compiler::Run() {
  static const std::vector<std::string> sheetNames = {"survey", "choices", "rules", "classifiers", "settings", "tests"};
  // An unknown sheet only draws a warning, so a workbook may carry notes of its own.
  for (const Sheet& s : wb_.sheets)
    if (std::find(sheetNames.begin(), sheetNames.end(), Lower(s.name)) == sheetNames.end())
      report_.Warn(s.name, "is not a sheet of a questionnaire (" + Table::Join(sheetNames) + "); it is ignored" +
                               Suggest(Lower(s.name), sheetNames));
  // All six tables are built before anything is read, because ReadSettings collects the languages
  // from their headers. A wrong header in any sheet is thus reported even if the build stops
  // early.
  survey_ = std::make_unique<Table>(
      wb_.Find("survey"), "survey",
      std::vector<std::string>{"type", "name", "label", "hint", "required", "constraint", "relevant", "jump",
                               "blank_jump", "flags", "classifier", "dont_know", "refused"},
      std::vector<std::string>{"label", "hint"}, false, report_);
  choices_ = std::make_unique<Table>(wb_.Find("choices"), "choices",
                                     std::vector<std::string>{"list_name", "name", "label", "text"},
                                     std::vector<std::string>{"label"}, false, report_);
  rules_ = std::make_unique<Table>(wb_.Find("rules"), "rules",
                                   std::vector<std::string>{"name", "condition", "message", "severity"},
                                   std::vector<std::string>{"message"}, false, report_);
  // The one table with free columns: an unknown header here is no error.
  classifiers_ = std::make_unique<Table>(wb_.Find("classifiers"), "classifiers",
                                         std::vector<std::string>{"classifier", "code", "label", "file"},
                                         std::vector<std::string>{"label"}, true, report_);
  // code_page takes a language too, since each translation may need another page.
  settings_ = std::make_unique<Table>(
      wb_.Find("settings"), "settings",
      std::vector<std::string>{"form_title", "version", "code_page", "language", "default_language"},
      std::vector<std::string>{"form_title", "code_page"}, false, report_);
  tests_ = std::make_unique<Table>(wb_.Find("tests"), "tests",
                                   std::vector<std::string>{"test", "answers", "expect_path", "expect_rules"},
                                   std::vector<std::string>{}, false, report_);
  // Survey and settings are the two sheets a build cannot do without; a missing one of the others
  // simply has no rows.
  if (!survey_->present()) {
    report_.Error("survey", "the workbook has no survey sheet (one question a row)");
    return false;
  }
  if (!settings_->present()) {
    report_.Error("settings", "the workbook has no settings sheet (form_title names the template)");
    return false;
  }
  std::string base = std::filesystem::path(wb_.path).filename().string();
  if (std::filesystem::is_directory(wb_.path)) {
    // "." and "forms/" are named by the folder itself.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(wb_.path, ec).lexically_normal();
    // A path such as "forms/" ends in a separator and has an empty file name, so the folder's name
    // is found one step up.
    if (folder.filename().empty()) folder = folder.parent_path();
    base = folder.filename().string();
    // The root folder has no name at all.
    if (base.empty()) base = "workbook";
  } else {
    // Drops the last extension only: "visit.v2.xlsx" gives "visit.v2".
    base = std::filesystem::path(wb_.path).stem().string();
  }
  out_.baseName = base;
  if (!ReadSettings()) return false;
  ReadClassifiers();
  ReadChoices();
  ReadSurvey();
  ReadRules();
  ReadTests();
  Finish();
  return errors_.empty();
}

}  // namespace

bool CompileWorkbook(const Workbook& workbook, const BuildOptions& options, BuiltForm& out,
                     std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  // Clears what an earlier build left in `out`. After a failed build it may be partly filled and
  // is not to be used.
  out = BuiltForm();
  size_t before = errors.size();
  Compiler compiler(workbook, options, out, errors, warnings);
  compiler.Run();
  // Judged by the errors added in this call, so the result does not depend on what the vector held
  // before it. Warnings do not count.
  return errors.size() == before;
}

}  // namespace workbook
