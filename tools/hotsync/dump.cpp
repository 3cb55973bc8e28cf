// Readable listings of an emulated handheld: its databases, their records
// decoded in the QERN layouts, and its preferences.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "conduit/records/records.h"
#include "platform/palm/pdb.h"
#include "tools/hotsync/hotsync.h"

namespace {

// A text in quotes; bytes outside printable ASCII as \xNN (texts are in the
// handheld's 8-bit code page).
std::string Quote(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: with a signed char, 0xE9 would be negative and would print
  // sign-extended instead of as \xE9.
  for (unsigned char c : text) {
    // Quotes and backslashes get a backslash of their own, so a literal backslash in the text
    // cannot be confused with the start of a \xNN escape.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Prints rows of 16 bytes, each led by its offset in hex. Twenty bytes give a row 0000 and a row
// 0010 holding the last four; an empty vector prints nothing.
void PrintHex(const std::vector<uint8_t>& bytes, const char* indent) {
  for (size_t at = 0; at < bytes.size(); at += 16) {
    std::printf("%s%04zx:", indent, at);
    for (size_t i = at; i < at + 16 && i < bytes.size(); ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
  }
}

// Reinterprets the bits rather than converting the number, so 0x3F800000 gives 1.0. Copying with
// memcpy avoids the undefined behaviour of reading a uint32_t through a float pointer.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The raw bits are compared with OPEN_BOUND before the type is looked at, so that pattern means
// "open" for real and integer bounds alike. Every type other than real is shown as a signed 32-bit
// number.
std::string Bound(uint32_t bits, uint8_t type) {
  if (bits == OPEN_BOUND) return "open";
  char text[32];
  if (type == QUESTION_REAL)
    std::snprintf(text, sizeof text, "%g", static_cast<double>(AsFloat(bits)));
  else
    std::snprintf(text, sizeof text, "%" PRId32, static_cast<int32_t>(bits));
  return text;
}

const char* TypeName(uint8_t type) {
  switch (type) {
    case QUESTION_SINGLE_CHOICE: return "single choice";
    case QUESTION_TEXT: return "text";
    case QUESTION_REAL: return "real";
    case QUESTION_MULTIPLE_CHOICE: return "multiple choice";
    case QUESTION_INTEGER: return "integer";
    case QUESTION_YES_NO: return "yes/no";
    case QUESTION_YES_NO_DONT_KNOW: return "yes/no/don't know";
    case QUESTION_CLASSIFIER: return "classifier";
    default: return "unknown";
  }
}

bool ReadDatabase(const std::string& device, const std::string& name, PdbDatabase* db, std::string* why,
                  bool* missing = nullptr) {
  return ReadPdbFile(PdbFilePath(device, name), db, why, missing);
}

// What each record of "QERNTemplate" is, from the template list.
struct TemplateEntry {
  std::string templateName;
  bool rule = false;
  int number = 0;  // 1-based question or rule number
};

// A template as PrintAnswers needs it. The questions stand in template order, because that order
// fixes where each answer field lies; rules are not loaded.
struct DeviceTemplate {
  ListTemplateRecord list;
  std::vector<QuestionRecord> questions;
};

// Maps a record's position in TEMPLATE_DB to the template that owns it. Each template covers one
// run there: its questions from firstIndex, then its rules. With firstIndex 10, three questions
// and two rules, positions 10 to 12 are questions 1 to 3, and 13 and 14 are rules 1 and 2. List
// records that fail to decode are skipped, and an unreadable list database gives an empty map.
std::map<size_t, TemplateEntry> TemplateIndex(const std::string& device) {
  std::map<size_t, TemplateEntry> index;
  PdbDatabase lists;
  if (!ReadDatabase(device, LIST_TEMPLATE_DB, &lists, nullptr)) return index;
  for (const PdbRecord& r : lists.records) {
    ListTemplateRecord t;
    if (!DecodeListTemplateRecord(r.data.data(), r.data.size(), &t)) continue;
    for (int q = 0; q < t.questionCount; ++q) index[size_t{t.firstIndex} + q] = {t.name, false, q + 1};
    for (int k = 0; k < t.ruleCount; ++k) index[size_t{t.firstIndex} + t.questionCount + k] = {t.name, true, k + 1};
  }
  return index;
}

// The template of the array kept in database `name` ("QERNARR_<list id>").
bool ArrayTemplate(const std::string& device, const std::string& name, DeviceTemplate* out) {
  // Skips the prefix and the one character after it, so an id of 12 in the name is read as 12. The
  // caller must have checked that the name is longer than that, or the pointer would pass the end
  // of the string.
  uint32_t listId = static_cast<uint32_t>(std::strtoul(name.c_str() + std::strlen(ARRAY_DB_PREFIX) + 1, nullptr, 10));
  PdbDatabase arrays, lists, templates;
  if (!ReadDatabase(device, LIST_ARRAYS_DB, &arrays, nullptr) ||
      !ReadDatabase(device, LIST_TEMPLATE_DB, &lists, nullptr) ||
      !ReadDatabase(device, TEMPLATE_DB, &templates, nullptr))
    return false;
  ListArraysRecord array;
  bool found = false;
  for (const PdbRecord& r : arrays.records)
    if (r.uniqueId == listId && DecodeListArraysRecord(r.data.data(), r.data.size(), &array)) found = true;
  if (!found) return false;
  for (const PdbRecord& r : lists.records) {
    // The array refers to its template by unique id too, whereas the template finds its questions
    // by position, from firstIndex on.
    if (r.uniqueId != array.templateId) continue;
    if (!DecodeListTemplateRecord(r.data.data(), r.data.size(), &out->list)) return false;
    for (size_t q = 0; q < out->list.questionCount; ++q) {
      size_t at = out->list.firstIndex + q;
      QuestionRecord question;
      // One question that is out of range or undecodable fails the whole template, since the
      // offsets of the answer fields after it could not be worked out. The output may then be
      // partly filled, so it is usable only when the result is true.
      if (at >= templates.records.size() ||
          !DecodeQuestionRecord(templates.records[at].data.data(), templates.records[at].data.size(), &question))
        return false;
      out->questions.push_back(std::move(question));
    }
    return true;
  }
  return false;
}

// Serves every question type: the lists a question does not use are empty and print nothing.
// Interval bounds are stored as raw bits, so the question's type is passed along to Bound to
// choose between real and integer form.
void PrintQuestion(const QuestionRecord& q) {
  std::printf("    type %d (%s), flags 0x%02X, blank jump %u, jump %u\n", q.type, TypeName(q.type), q.flags,
              q.blankJump, q.jump);
  std::printf("    text %s\n    comment %s\n", Quote(q.text).c_str(), Quote(q.comment).c_str());
  for (const ChoiceAlternative& a : q.alternatives)
    std::printf("    alternative %u %s, text flag %u, target %u\n", a.code, Quote(a.name).c_str(), a.textFlag,
                a.target);
  for (size_t i = 0; i < q.plainIntervals.size(); ++i)
    std::printf("    interval %zu: %s to %s\n", i + 1, Bound(q.plainIntervals[i].from, q.type).c_str(),
                Bound(q.plainIntervals[i].to, q.type).c_str());
  for (const NavigationInterval& n : q.navigationIntervals)
    std::printf("    navigation: %s to %s -> question %u\n", Bound(n.from, q.type).c_str(), Bound(n.to, q.type).c_str(),
                n.target);
  if (q.type == QUESTION_CLASSIFIER) std::printf("    classifier list record %" PRIu32 "\n", q.classifierId);
}

void PrintRule(const RuleRecord& r) {
  std::printf("    status %u, %zu condition(s), message %s\n", r.status, r.conditions.size(), Quote(r.message).c_str());
  for (size_t i = 0; i < r.conditions.size(); ++i) {
    const RuleRecordCondition& c = r.conditions[i];
    // The condition's value is held as raw bits and is shown as a float whatever type the question
    // has.
    std::printf("    condition %zu: question %d, second question %d, operator %u, value %g", i + 1, c.question,
                c.secondQuestion, c.op, static_cast<double>(AsFloat(c.value)));
    if (!c.values.empty()) {
      std::printf(", values");
      for (uint16_t v : c.values) std::printf(" %u", v);
    }
    std::printf("\n");
  }
}

// Answer fields carry no tags or lengths. They are packed in question order, so each offset is the
// sum of the widths before it: after widths 2 and 4 the third field starts at 6. Without a
// template the fields cannot be told apart, and the bytes are shown in hex instead.
void PrintAnswers(const AnswerRecord& a, const DeviceTemplate* t) {
  std::printf("    created %s, changed %s\n", Quote(a.created).c_str(), Quote(a.changed).c_str());
  if (!t) {
    std::printf("    answer fields (template not found):\n");
    PrintHex(a.answers, "      ");
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < t->questions.size(); ++i) {
    const QuestionRecord& q = t->questions[i];
    long width = AnswerFieldWidth(q);
    std::printf("    answer %zu (%s): ", i + 1, TypeName(q.type));
    // A negative width marks a question without a field. It has to be caught before the cast to
    // size_t below, which would turn it into a huge number; the offset stays where it is for the
    // next question.
    if (width < 0) {
      std::printf("no field\n");
      continue;
    }
    if (at + static_cast<size_t>(width) > a.answers.size()) {
      std::printf("missing: the record ends\n");
      return;
    }
    const uint8_t* f = a.answers.data() + at;
    switch (q.type) {
      case QUESTION_SINGLE_CHOICE: std::printf("code %u\n", LoadHandheld16(f)); break;
      // The field only tells whether a text was given, by its first byte; the text itself is in
      // the TextAnswerRecord that follows this record in the database.
      case QUESTION_TEXT: std::printf("%s\n", f[0] ? "text given" : "no text"); break;
      case QUESTION_REAL:
        // No answer is recognised by its bit pattern, so the test is made on the integer before
        // the bits are read as a float.
        if (LoadHandheld32(f) == OPEN_BOUND)
          std::printf("none\n");
        else
          std::printf("%g\n", static_cast<double>(AsFloat(LoadHandheld32(f))));
        break;
      case QUESTION_INTEGER:
        if (LoadHandheld32(f) == OPEN_BOUND)
          std::printf("none\n");
        else
          std::printf("%" PRId32 "\n", static_cast<int32_t>(LoadHandheld32(f)));
        break;
      case QUESTION_MULTIPLE_CHOICE: {
        std::printf("codes");
        bool any = false;
        // Bits count from the highest bit of the first byte, and the code is the bit's position
        // plus one. The bytes 0x80 0x40 have bits 0 and 9 set and print codes 1 and 10.
        for (long bit = 0; bit < width * 8; ++bit)
          if (f[bit / 8] & (0x80 >> (bit % 8))) {
            std::printf(" %ld", bit + 1);
            any = true;
          }
        std::printf("%s\n", any ? "" : " none");
        break;
      }
      case QUESTION_YES_NO:
      case QUESTION_YES_NO_DONT_KNOW:
        // Both 0 and 0xFF count as no answer here; other bytes are printed as the code.
        if (f[0] == 0 || f[0] == 0xFF)
          std::printf("none\n");
        else
          std::printf("code %u\n", f[0]);
        break;
      case QUESTION_CLASSIFIER: std::printf("code %" PRIu32 "\n", LoadHandheld32(f)); break;
    }
    at += static_cast<size_t>(width);
  }
  // Leftover bytes are reported because they show that the record is longer than the template
  // accounts for.
  if (at < a.answers.size()) std::printf("    %zu byte(s) after the last field\n", a.answers.size() - at);
}

// A text shorter than the prefix compares unequal and gives false, so no length check is needed
// first.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// An unreadable database is listed with its reason and the loop goes on, so one bad file does not
// hide the others; it only turns the final status into 1. Unreadable preferences end the listing
// with 1 as well.
int ListDevice(const std::string& device) {
  std::vector<std::string> names = ListDatabaseFiles(device);
  std::printf("Device %s: %zu database(s)\n", device.c_str(), names.size());
  int status = 0;
  for (const std::string& name : names) {
    PdbDatabase db;
    std::string why;
    if (!ReadDatabase(device, name, &db, &why)) {
      std::printf("  %-32s cannot be read: %s\n", name.c_str(), why.c_str());
      status = 1;
      continue;
    }
    std::printf("  %-32s %s %s v%u, %zu record(s), modified %s\n", db.name.c_str(), FourCharText(db.type).c_str(),
                FourCharText(db.creator).c_str(), db.version, db.records.size(),
                FormatPalmTime(db.modificationDate).c_str());
  }
  std::vector<AppPreference> prefs;
  std::string why;
  if (!ReadPreferenceFile(device, &prefs, &why)) {
    std::printf("Preferences cannot be read: %s\n", why.c_str());
    return 1;
  }
  std::printf("Preferences: %zu\n", prefs.size());
  for (const AppPreference& p : prefs) {
    std::printf("  %s #%u, %s, version %u, %zu byte(s):", FourCharText(p.creator).c_str(), p.id,
                p.saved ? "saved" : "unsaved", p.version, p.data.size());
    for (uint8_t b : p.data) std::printf(" %02x", b);
    SyncStatePreference state;
    // Creator and id together identify the sync state, and the decoder runs only once both match.
    // The decoded fields are printed only if it succeeds; the hex bytes are shown either way.
    if (p.saved && p.creator == QERN_CREATOR && p.id == SYNC_STATE_PREFERENCE_ID &&
        DecodeSyncStatePreference(p.data.data(), p.data.size(), &state))
      std::printf(" (sync state %u, first byte %u)", state.state, state.keptByte);
    std::printf("\n");
  }
  return status;
}

// Errors that stop the dump go to stderr, while the listing goes to stdout. A record that cannot
// be decoded does not count as such an error: it is shown in hex and the result is still 0.
int DumpDatabase(const std::string& device, const std::string& name) {
  // The name is checked before it becomes part of a file path.
  if (!ValidDatabaseName(name)) {
    std::fprintf(stderr, "hotsync: %s cannot name a database\n", Quote(name).c_str());
    return 1;
  }
  PdbDatabase db;
  std::string why;
  bool missing = false;
  if (!ReadDatabase(device, name, &db, &why, &missing)) {
    if (missing)
      std::fprintf(stderr, "hotsync: no database %s on the device %s\n", name.c_str(), device.c_str());
    else
      std::fprintf(stderr, "hotsync: %s\n", why.c_str());
    return 1;
  }
  std::printf("Database %s\n", Quote(db.name).c_str());
  std::printf("  type %s, creator %s, version %u, attributes 0x%04X\n", FourCharText(db.type).c_str(),
              FourCharText(db.creator).c_str(), db.version, db.attributes);
  std::printf("  created %s, modified %s, backed up %s, modification number %u\n",
              FormatPalmTime(db.creationDate).c_str(), FormatPalmTime(db.modificationDate).c_str(),
              FormatPalmTime(db.backupDate).c_str(), db.modificationNumber);
  std::printf("  unique id seed %u, app info %zu byte(s), sort info %zu byte(s), %zu record(s)\n", db.uniqueIdSeed,
              db.appInfo.size(), db.sortInfo.size(), db.records.size());

  std::map<size_t, TemplateEntry> templateIndex;
  // Built once before the loop, since finding a record's owner means reading a second database.
  if (name == TEMPLATE_DB) templateIndex = TemplateIndex(device);
  DeviceTemplate arrayTemplate;
  bool haveTemplate = false;
  // ArrayTemplate reads the id beyond the prefix and one more character, so the name must have
  // something there. If no template is found, the answers are still listed, as hex.
  if (StartsWith(name, ARRAY_DB_PREFIX) && name.size() > std::strlen(ARRAY_DB_PREFIX) + 1)
    haveTemplate = ArrayTemplate(device, name, &arrayTemplate);

  for (size_t i = 0; i < db.records.size(); ++i) {
    const PdbRecord& r = db.records[i];
    const uint8_t* p = r.data.data();
    size_t n = r.data.size();
    // The attribute byte holds two things: the category in the low four bits and the flags in the
    // high four. A byte of 0x43 prints as category 3, attributes 0x40.
    std::printf("Record %zu: id %u, category %u, attributes 0x%02X, %zu byte(s)\n", i, r.uniqueId, r.attributes & 0x0F,
                r.attributes & 0xF0, n);
    bool ok = true;
    // Cleared for each record, so a reason left by an earlier one is not shown again.
    why.clear();
    if (name == LIST_TEMPLATE_DB) {
      ListTemplateRecord v;
      if ((ok = DecodeListTemplateRecord(p, n, &v, &why)))
        std::printf("  ListTemplateRecord: name %s, questions %u, rules %u, first index %u\n", Quote(v.name).c_str(),
                    v.questionCount, v.ruleCount, v.firstIndex);
    } else if (name == TEMPLATE_DB) {
      auto entry = templateIndex.find(i);
      // Whether a record is a rule or a question comes from the template index, not from its
      // bytes. A record that no template covers is tried as a question.
      if (entry != templateIndex.end() && entry->second.rule) {
        RuleRecord v;
        if ((ok = DecodeRuleRecord(p, n, &v, &why))) {
          std::printf("  RuleRecord: rule %d of %s\n", entry->second.number, Quote(entry->second.templateName).c_str());
          PrintRule(v);
        }
      } else {
        QuestionRecord v;
        if ((ok = DecodeQuestionRecord(p, n, &v, &why))) {
          if (entry != templateIndex.end())
            std::printf("  QuestionRecord: question %d of %s\n", entry->second.number,
                        Quote(entry->second.templateName).c_str());
          else
            std::printf("  QuestionRecord (no template lists it)\n");
          PrintQuestion(v);
        }
      }
    } else if (name == LIST_CLASSF_DB) {
      ListClassfRecord v;
      if ((ok = DecodeListClassfRecord(p, n, &v, &why)))
        std::printf("  ListClassfRecord: name %s, values %u\n", Quote(v.name).c_str(), v.valueCount);
    } else if (StartsWith(name, CLASSIFIER_DB_PREFIX)) {
      ClassifierValueRecord v;
      if ((ok = DecodeClassifierValueRecord(p, n, &v, &why)))
        std::printf("  ClassifierValueRecord: list record %u, code %d, text %s\n", v.listId, v.code,
                    Quote(v.text).c_str());
    } else if (name == LIST_ARRAYS_DB) {
      ListArraysRecord v;
      if ((ok = DecodeListArraysRecord(p, n, &v, &why)))
        std::printf("  ListArraysRecord: template record %u, name %s\n", v.templateId, Quote(v.name).c_str());
    } else if (StartsWith(name, ARRAY_DB_PREFIX)) {
      // Records come in pairs, answers at even positions and their texts at the odd position
      // after. Records 4 and 5 thus belong to questionnaire 3, as 4 / 2 + 1 shows. Deleting or
      // inserting a single record would shift every pair behind it.
      if (i % 2 == 0) {
        AnswerRecord v;
        if ((ok = DecodeAnswerRecord(p, n, &v, &why))) {
          std::printf("  AnswerRecord of questionnaire %zu\n", i / 2 + 1);
          PrintAnswers(v, haveTemplate ? &arrayTemplate : nullptr);
        }
      } else {
        TextAnswerRecord v;
        if ((ok = DecodeTextAnswerRecord(p, n, &v, &why))) {
          std::printf("  TextAnswerRecord: %zu entr%s\n", v.entries.size(), v.entries.size() == 1 ? "y" : "ies");
          for (const TextAnswerEntry& e : v.entries)
            std::printf("    question index %u (area %u): %s\n", e.questionIndex, e.areaLength, Quote(e.text).c_str());
        }
      }
    } else {
      PrintHex(r.data, "  ");
    }
    // The branches above print only after a successful decode, so a failed record shows just this
    // reason and its bytes. Databases of no known kind leave ok true and have already been printed
    // in hex.
    if (!ok) {
      std::printf("  cannot decode: %s\n", why.c_str());
      PrintHex(r.data, "  ");
    }
  }
  return 0;
}
