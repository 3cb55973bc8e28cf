#include "handheld/sync/template_file.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "exchange/definitions.h"
#include "exchange/primitives.h"
#include "handheld/db/db.h"
#include "handheld/sync/file_transaction.h"
#include "handheld/sync/log/exchange_log.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

int32_t NextTemplateKod = 0;
char ImportedClassifiers[MaxImportedClassifiers][exchange::ClassifierNameKeep + 1] = {};
int32_t ImportedClassifierCount = 0;

namespace {

using namespace exchange;

// PASSPORT.QUESTION holds the first part of a question text, QUESTION2 the rest.
constexpr size_t QuestionPartBytes = 254;

std::string Quoted(const char* text) { return EscapeSqlQuotes(std::string_view(text)); }

// A number a template can carry: NaN and the infinities would be stored as
// the texts 'nan' and 'inf' and load as 0. The all-ones pattern means absent.
bool IsBoundOrAbsent(float value) { return IsAbsentFloat(value) || std::isfinite(value); }

// The SQL literal of an interval bound: an absent bound is open.
std::u16string BoundLiteral(float value, const char16_t* open) {
  return IsAbsentFloat(value) ? std::u16string(open) : FormatSqlDouble(static_cast<double>(value));
}

class TemplateReader {
 public:
  TemplateReader(DbConnection& connection, FILE* stream) : db_(connection), f_(stream) {}

  // Everything after the file was opened; `kod` is the KOD given, 0 before.
  bool Read(const std::string& expectedUser, int32_t& kod, char* name);

 private:
  bool Run(const std::u16string& sql) { return ExecuteSql(db_, sql); }
  bool ReadQuestion(int32_t kod, int q, uint16_t version);
  bool ReadAlternatives(int32_t kod, int q, uint8_t type);
  bool ReadIntervals(int32_t kod, int q, bool store);
  bool ReadRule(int32_t kod, int r);

  DbConnection& db_;
  FILE* f_;
};

bool TemplateReader::Read(const std::string& expectedUser, int32_t& kod, char* name) {
  bool palmUser = !expectedUser.empty();
  uint16_t magic = 0, version = 0;
  if (ReadWord(f_, magic, __LINE__) < 0 || ReadWord(f_, version, __LINE__) < 0) return false;
  if (magic != (palmUser ? TemplateMagicPalmUser : TemplateMagicPlain)) {
    LogPrintf("Invalid file header");
    return false;
  }
  if (version > TemplateMaxVersion) {
    LogPrintf("Unsupported file version");
    return false;
  }
  if (palmUser) {
    char user[TemplateUserKeep + 1];
    if (ReadText(f_, user, TemplateUserKeep, 0, __LINE__) < 0) return false;
    if (!AnsiEqualsNoCase(user, expectedUser)) {
      LogPrintf("Expected Palm user: %s, File Palm user: %s", expectedUser.c_str(), user);
      return false;
    }
  }
  if (ReadText(f_, name, TemplateNameKeep, 0, __LINE__) < 0) return false;
  if (name[0] == 0) {
    LogPrintf("Empty template name");
    return false;
  }

  kod = ++NextTemplateKod;
  LogPrintf("Template: '%s'", name);
  if (!Run(FormatW(u"insert into passports ( KOD, NAME ) values( %d, '%S' )", kod, Quoted(name).c_str())))
    return false;

  for (int q = 1;; ++q) {
    uint16_t next = 0;
    if (ReadWord(f_, next, __LINE__) < 0) return false;
    if (next == QuestionListEnd) break;
    if (std::fseek(f_, -2, SEEK_CUR) != 0) {
      LogPrintf("Line %d: Cannot read file", __LINE__);
      return false;
    }
    if (!ReadQuestion(kod, q, version)) return false;
  }

  for (int r = 1;; ++r) {
    uint8_t status = 0;
    if (ReadByte(f_, status, __LINE__) < 0) return false;
    if (status == RuleListEnd) break;
    if (status != 0 && status != 2) {
      LogPrintf("Invalid logical rule status");
      return false;
    }
    if (!ReadRule(kod, r)) return false;
  }

  uint16_t end = 0;
  if (ReadWord(f_, end, __LINE__) < 0) return false;
  if (end != TemplateEndMarker) {
    LogPrintf("Invalid file format");
    return false;
  }
  return true;
}

bool TemplateReader::ReadQuestion(int32_t kod, int q, uint16_t version) {
  char text[QuestionTextKeep + 1];
  char comment[QuestionCommentKeep + 1];
  uint8_t type = 0;
  int textLength = ReadText(f_, text, QuestionTextKeep, 0, __LINE__);
  if (textLength < 0 || ReadByte(f_, type, __LINE__) < 0 ||
      ReadText(f_, comment, QuestionCommentKeep, 0, __LINE__) < 0)
    return false;

  if (HasAlternatives(type)) {
    if (!ReadAlternatives(kod, q, type)) return false;
  } else if (type == 3 || type == 6) {
    if (!ReadIntervals(kod, q, true)) return false;
  } else if (type == 2) {
    if (!ReadIntervals(kod, q, false)) return false;
  } else {
    char classifier[ClassifierNameKeep + 1];
    if (ReadText(f_, classifier, ClassifierNameKeep, 0, __LINE__) < 0) return false;
    if (FindImportedClassifier(classifier, type) < 0) return false;
  }

  char flagText[FlagsKeep + 1];
  if (ReadText(f_, flagText, FlagsKeep, 0, __LINE__) < 0) return false;
  uint32_t flags = FlagBits(flagText);
  uint16_t blankJump = 0, jump = 0;
  if (version == 4 && (ReadWord(f_, blankJump, __LINE__) < 0 || ReadWord(f_, jump, __LINE__) < 0)) return false;

  std::string first(text, std::min(static_cast<size_t>(textLength), QuestionPartBytes));
  std::string rest = static_cast<size_t>(textLength) > QuestionPartBytes ? std::string(text + QuestionPartBytes)
                                                                          : std::string();
  return Run(FormatW(u"insert into PASSPORT ( PASS_KOD, ITEM_KOD, TAG, QUESTION, TYPE2, COMMNT, FLAGS, QUESTION2, "
                     u"BLANK_JUMP, JUMP)values ( %d, %d, %d, '%S', %d, '%S', %d, '%S', %d, %d )",
                     kod, q, q + kod * 65536, EscapeSqlQuotes(first).c_str(), type, Quoted(comment).c_str(),
                     static_cast<int>(flags), EscapeSqlQuotes(rest).c_str(), blankJump, jump));
}

bool TemplateReader::ReadAlternatives(int32_t kod, int q, uint8_t type) {
  uint16_t count = 0;
  if (ReadWord(f_, count, __LINE__) < 0) return false;
  for (unsigned i = 0; i < count; ++i) {
    uint16_t altKod = 0, nav = 0;
    uint8_t textFlag = 0;
    char name[AlternativeNameKeep + 1];
    if (ReadWord(f_, altKod, __LINE__) < 0 || ReadByte(f_, textFlag, __LINE__) < 0 ||
        ReadWord(f_, nav, __LINE__) < 0 ||
        ReadText(f_, name, AlternativeNameKeep, AlternativeNameLimit, __LINE__) < 0)
      return false;
    // Only a single choice can ask for a comment with its alternative.
    if (type != 1) textFlag = 0;
    // Accepted as a peer may write them, but no answer can hold these codes.
    if (type == 5 && (altKod == 0 || altKod > MaxMultipleChoiceCode))
      LogPrintf("Question %d: alternative code %d cannot be chosen, multiple-choice codes are 1 to %d", q, altKod,
                MaxMultipleChoiceCode);
    if (type == 1 && altKod > MaxSingleChoiceCode)
      LogPrintf("Question %d: alternative code %d cannot be chosen, it means no answer in an array file", q, altKod);
    if (!Run(FormatW(u"insert into alts ( KOD, ITEM_KOD, NAME, PASS_KOD, NAV_KOD, TEXT_FLAG )values ( %d, %d, "
                     u"'%S', %d, %d, %d )",
                     altKod, q, Quoted(name).c_str(), kod, nav, textFlag)))
      return false;
  }
  return true;
}

bool TemplateReader::ReadIntervals(int32_t kod, int q, bool store) {
  int norder = 0;
  for (bool navigation : {false, true}) {
    for (;;) {
      float from = 0, to = 0;
      if (ReadFloat(f_, from, __LINE__) < 0 || ReadFloat(f_, to, __LINE__) < 0) return false;
      if (IsAbsentFloat(from) && IsAbsentFloat(to)) break;
      if (!IsBoundOrAbsent(from) || !IsBoundOrAbsent(to)) {
        LogPrintf("Invalid file format");
        return false;
      }
      uint16_t nav = 0;
      if (navigation && ReadWord(f_, nav, __LINE__) < 0) return false;
      if (!store) continue;
      std::u16string fromLiteral = BoundLiteral(from, u"'-1000000000'");
      std::u16string toLiteral = BoundLiteral(to, u"'1000000000'");
      bool ok = navigation
                    ? Run(FormatW(u"insert into range ( PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, NAV_KOD )values "
                                  u"( %d, %d, %d, %s, %s, %d )",
                                  kod, q, norder, fromLiteral.c_str(), toLiteral.c_str(), nav))
                    : Run(FormatW(u"insert into range ( PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, NAV_KOD )values "
                                  u"( %d, %d, %d, %s, %s, 0 )",
                                  kod, q, norder, fromLiteral.c_str(), toLiteral.c_str()));
      if (!ok) return false;
      ++norder;
    }
  }
  return true;
}

bool TemplateReader::ReadRule(int32_t kod, int r) {
  uint16_t count = 0;
  if (ReadWord(f_, count, __LINE__) < 0) return false;
  for (int c = 0; c < count; ++c) {
    int16_t itemCode = 0, itemCode2 = 0, valueCount = 0;
    uint8_t op = 0;
    float value = 0;
    if (ReadShort(f_, itemCode, __LINE__) < 0 || ReadShort(f_, itemCode2, __LINE__) < 0 ||
        ReadByte(f_, op, __LINE__) < 0 || ReadFloat(f_, value, __LINE__) < 0 ||
        ReadShort(f_, valueCount, __LINE__) < 0)
      return false;
    if (!IsBoundOrAbsent(value)) {
      LogPrintf("Invalid file format");
      return false;
    }
    int condKod = c + r * 65536;
    for (int v = 0; v < valueCount; ++v) {
      uint16_t listed = 0;
      if (ReadWord(f_, listed, __LINE__) < 0) return false;
      if (!Run(FormatW(u"insert into LOGRULESVAL ( PASS_KOD, RULE_KOD, COND_KOD, VALUE2 )values ( %d, %d, %d, %d )",
                       kod, r, condKod, listed)))
        return false;
    }
    if (!Run(FormatW(u"insert into LOGRULES ( PASS_KOD, RULE_KOD, ITEM_KOD, OPER, VALUE2, ITEM_KOD2, COND_KOD)values "
                     u"( %d, %d, %d, %d, %s, %d, %d )",
                     kod, r, itemCode, op, FormatSqlDouble(static_cast<double>(value)).c_str(), itemCode2, condKod)))
      return false;
  }
  char message[RuleMessageKeep + 1];
  if (ReadText(f_, message, RuleMessageKeep, 0, __LINE__) < 0) return false;
  return Run(FormatW(u"insert into LOGRULE_MSG ( PASS_KOD, RULE_KOD, MSG )values ( %d, %d, '%S' )", kod, r,
                     Quoted(message).c_str()));
}

}  // namespace

int FindImportedClassifier(const char* name, uint8_t& typeCode) {
  for (int i = 0; i < ImportedClassifierCount && i < MaxImportedClassifiers; ++i) {
    if (AnsiEqualsNoCase(ImportedClassifiers[i], name)) {
      typeCode = static_cast<uint8_t>(21 + i);
      return 0;
    }
  }
  LogPrintf("Classifier '%s' is not found", name);
  return -1;
}

bool ImportTemplateFile(DbConnection& connection, const std::string& expectedUser, const std::u16string& path) {
  std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file) {
    LogPrintf("Cannot open file '%S'", path.c_str());
    return false;
  }
  // Declared after the file: unbound before the file is closed, on every path.
  std::optional<ScrambleBinding> binding;
  if (!expectedUser.empty()) binding.emplace(file.get(), expectedUser.c_str());

  FileTransaction transaction(connection);
  int32_t kod = 0;
  char name[TemplateNameKeep + 1] = {0};
  TemplateReader reader(connection, file.get());
  if (reader.Read(expectedUser, kod, name) && transaction.Commit()) {
    LogPrintf("Template '%s' was successfully imported", name);
    return true;
  }
  if (kod != 0) ExecuteSql(connection, FormatW(u"delete from passports where kod = %d", kod));
  transaction.Keep();
  LogPrintf("Error importing template");
  return false;
}

bool ImportTemplateFile(const std::string& expectedUser, const std::u16string& path) {
  DbConnection connection(DatabasePath);
  return ImportTemplateFile(connection, expectedUser, path);
}
