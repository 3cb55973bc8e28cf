// The names a template's answers take in the store and in every export (CSV,
// Excel, Stata, SPSS), and the check that each is valid in all of them and
// taken once: a question's own name (its definition's variable, or
// q<number>), the variables made from it (one per multiple-choice
// alternative, "<name>_<code>"; "<name>_text" for the text an interviewer
// typed beside an answer) and the provenance variables the exports put first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/definitions.h"

namespace store {

// The most bytes a name may have: Stata's limit (SPSS takes 64).
constexpr size_t MaxVariableName = 32;

// The names one question takes.
struct QuestionNames {
  std::string column;             // its own: the variable, or q<number>
  std::string commentColumn;      // "<column>_text" when the question has a comment column; else empty
  std::vector<std::string> made;  // every name made from it, the comment's included
};

// One name refused, with the question it belongs to and one that would do.
struct VariableProblem {
  int question = 0;  // 1 up
  std::string name, reason, suggestion;
  // "question 3: variable 'to' is a reserved word in SPSS; use 'q3'"
  std::string Text() const;
};

// The default name of question `number` (1 up): always valid.
std::string DefaultVariableName(int number);
// The variable of one multiple-choice alternative.
std::string ChoiceVariableName(const std::string& column, int32_t code);
// The variable of the text typed beside an answer.
std::string CommentVariableName(const std::string& column);
// A question other than Text that has a column for a comment: by its flags or
// by an alternative that asks for one.
bool HasCommentColumn(const exchange::QuestionDefinition& q);

// Checks the names of template `t`: `variables` holds one name per question
// ("" for the default), or nothing for the defaults of all. True when every
// name, own or made, is valid in every export format and none is taken twice
// (in any letter case, nor by the store's and the exports' own columns);
// `names` then holds one entry per question. Otherwise `problems` lists each
// question whose name is refused, with a suggested name.
bool CheckVariableNames(const exchange::TemplateDefinition& t, const std::vector<std::string>& variables,
                        std::vector<QuestionNames>& names, std::vector<VariableProblem>& problems);

}  // namespace store
