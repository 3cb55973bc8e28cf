// The names of a template's answers in the store and in every export, and
// the check that each is valid everywhere and taken once.
#include "desktop/store/variable_names.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "exchange/question_types.h"

namespace store {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Columns of the answers tables that are not answers, and the provenance and
// hand-over variables the exports put before the answers, and the review after them.
const char* const TakenNames[] = {
    "id",          "load_id",  "position",  "first_stored",  "last_stored",      "record_hash",      "occurrence",
    "other_texts", "file",     "palm_user", "array",         "questionnaire_id", "template_version", "device",
    "device_name", "handover", "status",    "ignored_rules", "interview_start",  "interview_end",    "duration",
    "loaded_at",   "review"};

// Words the formats keep for themselves: Stata's (and its string types
// str1 ... str2045) and SPSS's, in any letter case.
const char* const StataWords[] = {"_all", "_b", "byte", "_coef", "_cons", "double", "float", "if",    "in",  "int",
                                  "long", "_n", "_pi",  "_pred", "_rc",   "_skip",  "strl",  "using", "with"};
const char* const SpssWords[] = {"all", "and", "by", "eq", "ge", "gt", "le", "lt", "ne", "not", "or", "to", "with"};

// Why `name` is no valid name in some format; empty when it is valid in all.
std::string Invalid(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > MaxVariableName)
    return "has " + std::to_string(name.size()) + " characters, more than the " + std::to_string(MaxVariableName) +
           " Stata allows";
  if (!IsLetter(name[0])) return "must begin with a letter (SPSS takes no other first character)";
  for (char c : name)
    if (!IsLetter(c) && !IsDigit(c) && c != '_') return "may hold only letters a-z, digits and '_'";
  const std::string lower = Lower(name);
  for (const char* w : SpssWords)
    if (lower == w) return "is a reserved word in SPSS";
  for (const char* w : StataWords)
    if (lower == w) return "is a reserved word in Stata";
  if (lower.size() > 3 && lower.compare(0, 3, "str") == 0 &&
      std::all_of(lower.begin() + 3, lower.end(), [](char c) { return IsDigit(c); }))
    return "is a Stata string type";
  return std::string();
}

// The names question `q` would take under `column`.
QuestionNames NamesOf(const exchange::QuestionDefinition& q, const std::string& column) {
  QuestionNames n;
  n.column = column;
  if (HasCommentColumn(q)) n.commentColumn = CommentVariableName(column);
  if (exchange::IsType(q.type, exchange::QuestionType::MultipleChoice))
    for (const exchange::AlternativeDefinition& a : q.alternatives)
      n.made.push_back(column + "_" + std::to_string(a.kod));
  // Every question but a Text one (whose text is its answer) may carry a
  // typed text: its name is kept for it even where the template has no
  // column for it today.
  if (!exchange::IsType(q.type, exchange::QuestionType::Text)) n.made.push_back(CommentVariableName(column));
  return n;
}

struct Owner {
  int question;  // 0: the store's or the exports' own
  std::string name;
};

// Why `n` cannot be taken beside `taken`; empty when it can.
std::string Refusal(const QuestionNames& n, const std::map<std::string, Owner>& taken) {
  if (std::string why = Invalid(n.column); !why.empty()) return why;
  auto owner = [&](const std::string& name) {
    auto found = taken.find(Lower(name));
    if (found == taken.end()) return std::string();
    return found->second.question
               ? "question " + std::to_string(found->second.question) + " has '" + found->second.name + "'"
               : "'" + found->second.name + "' is a column of the store's own";
  };
  if (std::string who = owner(n.column); !who.empty()) return "is taken: " + who;
  for (const std::string& made : n.made) {
    if (std::string why = Invalid(made); !why.empty()) return "makes the variable '" + made + "', which " + why;
    if (std::string who = owner(made); !who.empty()) return "makes the variable '" + made + "', but " + who;
  }
  return std::string();
}

void Take(const QuestionNames& n, int question, std::map<std::string, Owner>& taken) {
  taken.emplace(Lower(n.column), Owner{question, n.column});
  for (const std::string& made : n.made) taken.emplace(Lower(made), Owner{question, made});
}

// A name close to `wanted` that question `number` can take, else its default.
std::string Suggest(const exchange::QuestionDefinition& q, int number, const std::string& wanted,
                    const std::map<std::string, Owner>& taken) {
  std::string fixed;
  for (char c : wanted) fixed += IsLetter(c) || IsDigit(c) || c == '_' ? c : '_';
  while (!fixed.empty() && !IsLetter(fixed[0])) fixed.erase(0, 1);
  // A reserved word or a string type becomes the question's own.
  if (!fixed.empty() && fixed.size() <= MaxVariableName && !Invalid(fixed).empty())
    fixed = DefaultVariableName(number) + "_" + fixed;
  // Room for the longest name made from it.
  size_t room = MaxVariableName;
  for (const std::string& made : NamesOf(q, "").made) room = std::min(room, MaxVariableName - made.size());
  if (fixed.size() > room) fixed.resize(room);
  std::vector<std::string> candidates = {fixed, DefaultVariableName(number)};
  for (int k = 2; k < 100; ++k) candidates.push_back(DefaultVariableName(number) + "_v" + std::to_string(k));
  for (const std::string& c : candidates)
    if (!c.empty() && Refusal(NamesOf(q, c), taken).empty()) return c;
  return DefaultVariableName(number);
}

}  // namespace

std::string VariableProblem::Text() const {
  return "question " + std::to_string(question) + ": variable '" + name + "' " + reason + "; use '" + suggestion + "'";
}

std::string DefaultVariableName(int number) { return "q" + std::to_string(number); }

std::string ChoiceVariableName(const std::string& column, int32_t code) {
  // A name registered before names were checked may be too long: it is cut
  // to leave room for the code, at a character boundary.
  const std::string suffix = "_" + std::to_string(code);
  size_t keep = column.size();
  if (keep + suffix.size() > MaxVariableName) {
    keep = MaxVariableName > suffix.size() ? MaxVariableName - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(column[keep]) & 0xC0) == 0x80) --keep;
  }
  return column.substr(0, keep) + suffix;
}

std::string CommentVariableName(const std::string& column) { return column + "_text"; }

bool HasCommentColumn(const exchange::QuestionDefinition& q) {
  if (exchange::IsType(q.type, exchange::QuestionType::Text)) return false;
  if (exchange::FlagBits(q.flags) & exchange::QuestionFlag::Comment) return true;
  if (exchange::IsType(q.type, exchange::QuestionType::SingleChoice))
    for (const exchange::AlternativeDefinition& a : q.alternatives)
      if (a.textFlag != 0) return true;
  return false;
}

bool CheckVariableNames(const exchange::TemplateDefinition& t, const std::vector<std::string>& variables,
                        std::vector<QuestionNames>& names, std::vector<VariableProblem>& problems) {
  names.clear();
  problems.clear();
  std::map<std::string, Owner> taken;
  for (const char* n : TakenNames) taken.emplace(n, Owner{0, n});
  auto given = [&](size_t i) { return i < variables.size() ? variables[i] : std::string(); };
  // The defaults first: they are always valid, so where a named question and
  // a default one meet, the named one is refused.
  std::vector<QuestionNames> all(t.questions.size());
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (!given(i).empty()) continue;
    all[i] = NamesOf(t.questions[i], DefaultVariableName(number));
    Take(all[i], number, taken);
  }
  for (size_t i = 0; i < t.questions.size(); ++i) {
    if (given(i).empty()) continue;
    const int number = static_cast<int>(i) + 1;
    all[i] = NamesOf(t.questions[i], given(i));
    const std::string why = Refusal(all[i], taken);
    if (why.empty()) {
      Take(all[i], number, taken);
      continue;
    }
    problems.push_back({number, given(i), why, std::string()});
  }
  // Suggestions once every accepted name is known; each is then taken, so
  // that two suggestions never meet.
  for (VariableProblem& p : problems) {
    const exchange::QuestionDefinition& q = t.questions[static_cast<size_t>(p.question) - 1];
    p.suggestion = Suggest(q, p.question, p.name, taken);
    Take(NamesOf(q, p.suggestion), p.question, taken);
  }
  if (!problems.empty()) return false;
  names = std::move(all);
  return true;
}

}  // namespace store
