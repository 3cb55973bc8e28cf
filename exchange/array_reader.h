// Reads an array file (ARR%05d.ARR) back into records: the header, and per
// questionnaire its dates, its answers by question type and its text answers.
// The file does not say its questions' types: they come from the template
// (for example a template file read with ReadTemplate).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/definitions.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "exchange/question_types.h"

namespace exchange {

// The two forms of an array file, told apart by its magic Word.
enum class ArrayFileForm { Unknown, Plain, PalmUser };
constexpr ArrayFileForm ArrayFormOfMagic(uint16_t magic) {
  return magic == ArrayMagicPlain      ? ArrayFileForm::Plain
         : magic == ArrayMagicPalmUser ? ArrayFileForm::PalmUser
                                       : ArrayFileForm::Unknown;
}
// The form of a file from its first bytes (Unknown when fewer than two).
ArrayFileForm ArrayFormOf(std::string_view bytes);
// How the store and qerndesk name a form: "palm-user", else "plain".
constexpr const char* ArrayFormName(ArrayFileForm form) {
  return form == ArrayFileForm::PalmUser ? "palm-user" : "plain";
}

// What the reader must know of each question, in question order.
struct ArrayQuestion {
  uint8_t type = 0;                   // the template's type code
  int32_t largestAlternativeKod = 0;  // MultipleChoice: sizes its field
};
// The type an array field has for a question of the template type `type`:
// one that names a classifier is a classifier question whatever code the
// file gave it (its answer is a Long).
constexpr uint8_t ArrayTypeOf(uint8_t type) { return HasClassifier(type) ? TypeCode(QuestionType::Classifier) : type; }
// The questions of a template definition.
std::vector<ArrayQuestion> ArrayQuestionsOf(const TemplateDefinition& definition);

struct ArrayAnswer {
  bool answered = false;
  // SingleChoice: the code; YesNo and YesNoDontKnow: 1 Yes, 2 No, 3 Don't
  // know; Integer: the number; classifier and other codes: the Long.
  int32_t code = 0;
  float number = 0;            // Real and Integer: the Float as written
  bool wholeNumber = false;    // Integer: the Float is a whole number within 32 bits, held in `code`
  std::vector<int32_t> codes;  // MultipleChoice: the chosen codes, ascending
  bool hasText = false;        // a text answer names this question
  std::string text;            // Text: the answer; other types: the comment (ANSI code page)
};

// Decodes one answer field (ArrayFieldSize bytes at `field`) into `answer`
// (EncodeArrayAnswer, exchange/array_writer.h, writes one),
// as the reader does, reusing the answer's buffers: a loader that goes
// through many records field by field allocates nothing per field. The text
// (from the record's text answers) is left empty.
void DecodeArrayAnswer(const ArrayQuestion& question, const uint8_t* field, ArrayAnswer& answer);

struct ArrayTextAnswer {
  uint16_t question = 0;  // 0-based index
  std::string text;
};

struct ArrayRecord {
  std::string firstStored;  // "YYYYMMDDhhmmss" or empty
  std::string lastStored;
  std::string lastStoredAgain;
  std::string reserved[3];
  std::vector<uint8_t> answerBytes;          // the answer part as written
  std::vector<ArrayAnswer> answers;          // decoded, when the questions were given
  std::vector<ArrayTextAnswer> textAnswers;  // in file order
};

struct ArrayFile {
  uint16_t magic = 0;
  uint16_t version = 0;
  std::string user;  // Palm-user form only
  std::string arrayName;
  std::string templateName;
  uint16_t answerBytes = 0;
  uint16_t questionCount = 0;
  std::vector<ArrayRecord> records;
};

// Reads the whole file from `stream` (opened "rb", at its start). The plain
// form (0x8946) is read with an empty `palmUser`; the Palm-user form (0x8949)
// needs the user name its texts are scrambled with. With `questions` empty
// only the raw answer bytes of each record are kept; otherwise they must
// match the header (count and answer bytes) and each answer is decoded.
// False with `error` set when the file is not a sound array file.
bool ReadArrayFile(FILE* stream, const std::string& palmUser, const std::vector<ArrayQuestion>& questions,
                   ArrayFile& file, std::string& error, const ExchangeLog& log = {});
bool ReadArrayFile(const std::string& path, const std::string& palmUser, const std::vector<ArrayQuestion>& questions,
                   ArrayFile& file, std::string& error, const ExchangeLog& log = {});

// The same parse one record at a time, so that a file of any size is read in
// the memory of one record. `stream` must stay open while the reader is used.
class ArrayFileReader {
 public:
  ArrayFileReader();
  ~ArrayFileReader();
  ArrayFileReader(const ArrayFileReader&) = delete;
  ArrayFileReader& operator=(const ArrayFileReader&) = delete;

  // Reads the header into `header` (its records stay empty). `error` receives
  // the reason of any failure of Open or of a later Next, and must outlive the
  // reader's use.
  bool Open(FILE* stream, const std::string& palmUser, const std::vector<ArrayQuestion>& questions, ArrayFile& header,
            std::string& error, const ExchangeLog& log = {});
  // The next record; false at the end of the file (the error stays empty) or
  // when the record is not sound (the error says which and why).
  bool Next(ArrayRecord& record);

 private:
  struct State;
  std::unique_ptr<State> state_;
  ArrayFile header_;
  std::vector<ArrayQuestion> questions_;
  long records_ = 0;
};

}  // namespace exchange
