// The reader of array files: header, records, each answer field decoded by
// its question's type (DecodeArrayAnswer), and the file's form told apart.
#include "exchange/array_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "exchange/array_format.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "platform/text/text.h"

namespace exchange {

namespace {

constexpr uint16_t TextKeep = 65535;

// Low byte first, whatever the host's order: 0x34 0x12 gives 0x1234. `bytes` is at most 4, and the
// cast before the shift keeps the top byte out of the sign bit of an int.
uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

ArrayAnswer Decode(const ArrayQuestion& q, const uint8_t* p) {
  ArrayAnswer a;
  DecodeArrayAnswer(q, p, a);
  return a;
}

// Wraps the stream so that a failed read returns false and leaves the reason in error_, which lets
// callers chain reads with ||. error_ is the caller's string and must outlive the Reader.
class Reader {
 public:
  Reader(ExchangeStream stream, std::string& error)
      : f_(stream), error_(error), buffer_(static_cast<size_t>(TextKeep) + 1) {}

  bool Text(std::string& out, const char* what) {
    int n = ReadText(f_, buffer_.data(), TextKeep, 0, __LINE__);
    if (n < 0) return Fail(FormatA("%s cannot be read", what));
    out.assign(buffer_.data(), static_cast<size_t>(n));
    return true;
  }
  bool Word(uint16_t& v, const char* what) {
    return ReadWord(f_, v, __LINE__) >= 0 || Fail(FormatA("%s cannot be read", what));
  }
  bool Bytes(std::vector<uint8_t>& out, size_t n, const char* what) {
    out.resize(n);
    // An n of 0 passes without a read, since an empty vector may have no data pointer.
    if (n && std::fread(out.data(), 1, n, f_.file()) != n) return Fail(FormatA("%s cannot be read", what));
    return true;
  }
  // Looks one byte ahead and puts it back, because stdio reports the end only after a read has hit
  // it.
  bool AtEnd() {
    int c = std::fgetc(f_.file());
    if (c == EOF) return true;
    std::ungetc(c, f_.file());
    return false;
  }
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  bool Prefix(const std::string& where) {
    error_ = where + error_;
    return false;
  }

 private:
  ExchangeStream f_;
  std::string& error_;
  std::vector<char> buffer_;
};

// Reads the fixed texts and the answer part, then pairs of question index and text until the end
// mark. ReadHeader must have matched `questions` to the file, or the offsets could run past the
// answer part; with no questions the answers stay undecoded in answerBytes.
bool ReadRecord(Reader& r, const ArrayFile& file, const std::vector<ArrayQuestion>& questions, ArrayRecord& record) {
  if (!r.Text(record.firstStored, "the first-stored date") || !r.Text(record.lastStored, "the last-stored date") ||
      !r.Text(record.lastStoredAgain, "the last-stored date") || !r.Text(record.reserved[0], "a reserved text") ||
      !r.Text(record.reserved[1], "a reserved text") || !r.Text(record.reserved[2], "a reserved text") ||
      !r.Bytes(record.answerBytes, file.answerBytes, "the answer part"))
    return false;
  if (!questions.empty()) {
    size_t offset = 0;
    for (const ArrayQuestion& q : questions) {
      const int32_t size = ArrayFieldSize(q.type, q.largestAlternativeKod);
      record.answers.push_back(Decode(q, record.answerBytes.data() + offset));
      // For a single choice, a multiple choice up to code 12 and a Real the sizes are 2, (12 - 1)
      // / 8 + 1 = 2 and 4, so the fields start at 0, 2 and 4.
      offset += static_cast<size_t>(size);
    }
  }
  for (;;) {
    uint16_t index = 0;
    if (!r.Word(index, "a text answer or the record end")) return false;
    // The end mark stands where an index would, so it is told apart before the range check.
    if (index == ArrayRecordEnd) return true;
    if (index >= file.questionCount) return r.Fail(FormatA("a text answer names question index %d", index));
    ArrayTextAnswer text;
    text.question = index;
    if (!r.Text(text.text, "a text answer")) return false;
    if (!record.answers.empty()) {
      record.answers[index].hasText = true;
      record.answers[index].text = text.text;
    }
    record.textAnswers.push_back(std::move(text));
  }
}

// The form decides what follows: only a Palm-user file has the user's name after the version, and
// the caller must give a name for that form and for no other. Names are compared without regard to
// case.
bool ReadHeader(Reader& r, const std::string& palmUser, const std::vector<ArrayQuestion>& questions, ArrayFile& file) {
  if (!r.Word(file.magic, "the file header") || !r.Word(file.version, "the file header")) return false;
  const ArrayFileForm form = ArrayFormOfMagic(file.magic);
  if (form == ArrayFileForm::Unknown) return r.Fail("Invalid file header");
  if (form == ArrayFileForm::PalmUser && palmUser.empty())
    return r.Fail("the file is in the Palm-user form: its Palm user name is needed");
  if (form == ArrayFileForm::Plain && !palmUser.empty())
    return r.Fail("the file is in the plain form, not for a Palm user");
  if (file.version != ArrayVersion) return r.Fail(FormatA("Unsupported file version %d", file.version));
  if (form == ArrayFileForm::PalmUser) {
    if (!r.Text(file.user, "the Palm user")) return false;
    if (!AnsiEqualsNoCase(file.user, palmUser))
      return r.Fail(FormatA("Expected Palm user: %s, File Palm user: %s", palmUser.c_str(), file.user.c_str()));
  }
  if (!r.Text(file.arrayName, "the array name") || !r.Text(file.templateName, "the template name") ||
      !r.Word(file.answerBytes, "the file header") || !r.Word(file.questionCount, "the file header"))
    return false;
  // Without questions there is nothing to compare, unless the file has none itself: then its
  // answer part must be empty too.
  if (!questions.empty() || file.questionCount == 0) {
    int64_t bytes = 0;
    for (const ArrayQuestion& q : questions) bytes += ArrayFieldSize(q.type, q.largestAlternativeKod);
    if (questions.size() != file.questionCount || bytes != file.answerBytes)
      return r.Fail(
          FormatA("the template (%d questions, %d answer bytes) does not match the file (%d questions, %d "
                  "answer bytes)",
                  static_cast<int>(questions.size()), static_cast<int>(bytes), file.questionCount, file.answerBytes));
  }
  return true;
}

}  // namespace

ArrayFileForm ArrayFormOf(std::string_view bytes) {
  if (bytes.size() < 2) return ArrayFileForm::Unknown;
  // Through uint8_t first, because a signed char above 0x7F would set the high bits of the result.
  return ArrayFormOfMagic(static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8));
}

std::vector<ArrayQuestion> ArrayQuestionsOf(const TemplateDefinition& definition) {
  std::vector<ArrayQuestion> questions;
  for (const QuestionDefinition& q : definition.questions) {
    ArrayQuestion a;
    a.type = ArrayTypeOf(q.type);
    for (const AlternativeDefinition& alt : q.alternatives)
      a.largestAlternativeKod = std::max<int32_t>(a.largestAlternativeKod, alt.kod);
    questions.push_back(a);
  }
  return questions;
}

// `p` must point at as many bytes as ArrayFieldSize gives for `q`. `a` may be reused from an
// earlier answer.
void DecodeArrayAnswer(const ArrayQuestion& q, const uint8_t* p, ArrayAnswer& a) {
  // Every field as in a fresh answer, the capacity of the codes and the text kept.
  a.answered = false;
  a.code = 0;
  a.number = 0;
  a.wholeNumber = false;
  a.codes.clear();
  a.hasText = false;
  a.text.clear();
  switch (static_cast<QuestionType>(q.type)) {
    case QuestionType::SingleChoice:
    case QuestionType::YesNo:
    case QuestionType::YesNoDontKnow: {
      uint16_t w = static_cast<uint16_t>(Little(p, 2));
      // For single choice only AbsentWord means no answer, while the yes/no types also take 0 and
      // 0xFF as none.
      a.answered = IsType(q.type, QuestionType::SingleChoice) ? w != AbsentWord : !IsNoYesNoAnswer(w);
      if (a.answered) a.code = w;
      break;
    }
    case QuestionType::Text:  // the text itself is among the text answers
      a.answered = p[0] != 0;
      break;
    case QuestionType::Real:
    case QuestionType::Integer: {
      uint32_t bits = Little(p, 4);
      a.answered = bits != AbsentFloatBits;
      if (a.answered) {
        std::memcpy(&a.number, &bits, 4);
        // Only a whole number within 32 bits is a code; 2^31 must not wrap to -2^31.
        a.wholeNumber = IsType(q.type, QuestionType::Integer) && std::isfinite(a.number) &&
                        a.number == std::trunc(a.number) && a.number >= -2147483648.0f && a.number < 2147483648.0f;
        // Cast only after the range check, as converting a float outside int32_t is undefined. An
        // Integer field with 55.0 gives code 55; one with 61.5 keeps its number, and code stays 0.
        if (a.wholeNumber) a.code = static_cast<int32_t>(a.number);
      }
      break;
    }
    case QuestionType::MultipleChoice:
      for (int32_t j = 0, size = ArrayFieldSize(q.type, q.largestAlternativeKod); j < size; ++j) {
        // After the reversal bit b stands for code 8j + b + 1, so codes come out ascending: bytes
        // 0x80 0x10 become 0x01 0x08 and give 1 and 12.
        uint8_t byte = ReverseBits(p[j]);
        for (int b = 0; b < 8; ++b)
          if (byte & (1u << b)) a.codes.push_back(8 * j + b + 1);
      }
      a.answered = !a.codes.empty();
      break;
    default: {
      int32_t v = static_cast<int32_t>(Little(p, 4));
      a.answered = v != AbsentLong;
      if (a.answered) a.code = v;
      break;
    }
  }
}

// Kept from a successful Open to the end or the first failure; without it Next just returns false.
struct ArrayFileReader::State {
  // Only a Palm-user file is scrambled.
  State(FILE* stream, const std::string& palmUser, std::string& error, const ExchangeLog& log)
      : reader(ExchangeStream(stream, log, palmUser), error) {}
  Reader reader;
};

ArrayFileReader::ArrayFileReader() = default;
// Defined here, where State is complete, because destroying state_ has to delete one.
ArrayFileReader::~ArrayFileReader() = default;

bool ArrayFileReader::Open(FILE* stream, const std::string& palmUser, const std::vector<ArrayQuestion>& questions,
                           ArrayFile& header, std::string& error, const ExchangeLog& log) {
  // The old Reader goes first, since it refers to the error string of the earlier Open.
  state_.reset();
  error.clear();
  header = ArrayFile();
  header_ = ArrayFile();
  questions_ = questions;
  records_ = 0;
  if (!stream) {
    error = "the file cannot be opened";
    return false;
  }
  state_ = std::make_unique<State>(stream, palmUser, error, log);
  if (!ReadHeader(state_->reader, palmUser, questions_, header_)) {
    state_.reset();
    return false;
  }
  header = header_;
  return true;
}

// False means the end or a failure: the string given to Open tells them apart, as it is still
// empty at a plain end.
bool ArrayFileReader::Next(ArrayRecord& record) {
  record = ArrayRecord();
  if (!state_) return false;
  if (state_->reader.AtEnd()) {
    state_.reset();
    return false;
  }
  if (!ReadRecord(state_->reader, header_, questions_, record)) {
    // records_ counts those read whole, so a failure in the first is reported as record 1.
    state_->reader.Prefix(FormatA("record %d: ", static_cast<int>(records_) + 1));
    state_.reset();
    return false;
  }
  ++records_;
  return true;
}

// When a record fails, `file` keeps the header and the records read before it.
bool ReadArrayFile(FILE* stream, const std::string& palmUser, const std::vector<ArrayQuestion>& questions,
                   ArrayFile& file, std::string& error, const ExchangeLog& log) {
  ArrayFileReader reader;
  if (!reader.Open(stream, palmUser, questions, file, error, log)) return false;
  ArrayRecord record;
  while (reader.Next(record)) file.records.push_back(std::move(record));
  return error.empty();
}

bool ReadArrayFile(const std::string& path, const std::string& palmUser, const std::vector<ArrayQuestion>& questions,
                   ArrayFile& file, std::string& error, const ExchangeLog& log) {
  file = ArrayFile();
  return ReadFileAt(path, error, [&](FILE* f) { return ReadArrayFile(f, palmUser, questions, file, error, log); });
}

}  // namespace exchange
