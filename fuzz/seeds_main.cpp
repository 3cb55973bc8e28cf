// Writes the starting corpora of the fuzz targets with the system's own writers:
// fuzz_seeds <folder> makes <folder>/<target>/ with a few real files each.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conduit/records/records.h"
#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/classifier_writer.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "exchange/template_writer.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/handheld_image.h"
#include "platform/palm/pdb.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace {

// Fills sample structures in memory and turns them into seed files for seven fuzz targets. main
// creates the target folders first, because the writers open files inside them, and then runs one
// writer after another. Encoded byte vectors reach the disk through Put, while template,
// classifier, array and registry files are written straight to their paths. A failure passed to
// Check sets this flag and the run goes on; main turns the flag into the exit code at the end.
bool failed = false;

// Reports and returns instead of exiting, so one run can name several failed steps. Nothing resets
// the flag, so a later success cannot hide an earlier failure.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", what.c_str());
    failed = true;
  }
}

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  fuzz::WriteBytes(path, bytes.data(), bytes.size());
}

// An array file of EveryTypeTemplate written through the exchange
// primitives, as the handheld's export writes one: a full record, an empty
// one, and one with text answers.
bool WriteArray(const std::string& path, const std::string& palmUser) {
  exchange::TemplateDefinition t = fuzz::EveryTypeTemplate(palmUser);
  std::vector<exchange::ArrayQuestion> questions = exchange::ArrayQuestionsOf(t);
  // The header states the size of one record's answer part, so it has to be summed over the
  // questions before anything is written. For type 5 the size depends on the largest alternative
  // code, which is why that is passed too.
  int32_t answerBytes = 0;
  for (const auto& q : questions) answerBytes += exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The texts of a Palm-user file are scrambled with the user's name.
  ExchangeStream out(f, fuzz::QuietLog(), palmUser);
  // The && chain stops writing at the first failed primitive, and ok carries that result through
  // the rest of the function. The first Word tells the two forms of the file apart.
  bool ok = WriteWord(out, palmUser.empty() ? exchange::ArrayMagicPlain : exchange::ArrayMagicPalmUser, 0) >= 0 &&
            WriteWord(out, exchange::ArrayVersion, 0) >= 0;
  // Only the Palm-user form has this field; a plain file goes from the version directly to the
  // array name.
  if (!palmUser.empty()) ok = ok && WriteText(out, palmUser, 0) >= 0;
  ok = ok && WriteText(out, "Village survey", 0) >= 0 && WriteText(out, t.name, 0) >= 0 &&
       WriteWord(out, static_cast<uint16_t>(answerBytes), 0) >= 0 &&
       WriteWord(out, static_cast<uint16_t>(questions.size()), 0) >= 0;
  // Records 0 and 2 are answered and record 1 is not. Record 1 has an empty first text and the
  // absent value in its answer fields, but it keeps the same fields in the same order.
  for (int record = 0; record < 3 && ok; ++record) {
    const bool answered = record != 1;
    ok = WriteText(out, answered ? "20240305140709" : "", 0) >= 0 && WriteText(out, "20240305141502", 0) >= 0 &&
         WriteText(out, "20240305141502", 0) >= 0;
    for (int i = 0; i < 3 && ok; ++i) ok = WriteText(out, "", 0) >= 0;
    for (const auto& q : questions) {
      if (!ok) break;
      // The width written for each type has to agree with what ArrayFieldSize counted above, or
      // the answer size in the header would not match the record. An unanswered field still takes
      // its full width, filled with an absent value or zero.
      switch (q.type) {
        case 1:
        case 7:
        case 8: ok = WriteWord(out, answered ? 2 : exchange::AbsentWord, 0) >= 0; break;
        case 2: ok = WriteByte(out, answered ? 1 : 0, 0) >= 0; break;
        case 3: ok = WriteFloat(out, answered ? 1.75f : AbsentFloat(), 0) >= 0; break;
        case 6: ok = WriteFloat(out, answered ? 42.0f : AbsentFloat(), 0) >= 0; break;
        case 5: ok = WriteByte(out, answered ? 0x80 : 0, 0) >= 0 && WriteByte(out, answered ? 0x90 : 0, 0) >= 0; break;
        default: ok = WriteLong(out, answered ? 30 : exchange::AbsentLong, 0) >= 0; break;
      }
    }
    // Text entries are pairs of a Word and a text, written without a count in front.
    // ArrayRecordEnd closes the list, so records 0 and 1, which have no texts, go straight from
    // their answers to that mark.
    if (record == 2)
      ok = ok && WriteWord(out, 1, 0) >= 0 && WriteText(out, "A house by the river", 0) >= 0 &&
           WriteWord(out, 0, 0) >= 0 && WriteText(out, "Comment on the place", 0) >= 0;
    ok = ok && WriteWord(out, exchange::ArrayRecordEnd, 0) >= 0;
  }
  // fclose stands first so that the file is closed even when ok is already false. Its result
  // counts because buffered data may fail to reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

// One record of each layout, preceded by the byte that selects its decoder
// in the records target (the order of that target's table).
void WriteRecords(const std::string& folder) {
  // The order of the push_back calls below matters: entry i is paired with kinds[i] at the end.
  // The vector stores copies, so bytes can be reused for the next record.
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> bytes;
  ListTemplateRecord list{"Every type", 8, 2, 0};
  Check(EncodeListTemplateRecord(list, &bytes), "a list template record");
  records.push_back(bytes);

  QuestionRecord single;
  single.text = "Where do you live?";
  single.comment = "Tick one";
  single.type = QUESTION_SINGLE_CHOICE;
  single.flags = exchange::FlagBit(exchange::BlankAllowed);
  single.jump = 3;
  single.alternatives = {{1, 1, 3, "Town"}, {2, 2, 0, "Village"}};
  QuestionRecord real;
  real.text = "Height";
  real.type = QUESTION_REAL;
  float from = 0.5f, to = 2.5f;
  uint32_t fromBits, toBits;
  // Interval bounds are stored as the bit patterns of floats in 32-bit integers, so memcpy moves
  // the bits without converting the value: 2.5f becomes 0x40200000, not 2.
  std::memcpy(&fromBits, &from, 4);
  std::memcpy(&toBits, &to, 4);
  // The intervals cover a bound on both sides, an open lower bound and, for navigation, an open
  // upper bound.
  real.plainIntervals = {{fromBits, toBits}, {OPEN_BOUND, toBits}};
  real.navigationIntervals = {{fromBits, OPEN_BOUND, 4}};
  QuestionRecord classifier;
  classifier.text = "Settlement";
  classifier.type = QUESTION_CLASSIFIER;
  classifier.classifierId = 0x800001;
  for (const QuestionRecord* q : {&single, &real, &classifier}) {
    Check(EncodeQuestionRecord(*q, &bytes), "a question record");
    records.push_back(bytes);
  }
  RuleRecord rule;
  rule.status = 2;
  // One condition carries a list of two values and the other an empty list, so both shapes occur
  // in the encoded rule.
  rule.conditions = {{1, 0, 3, toBits, {1, 2}}, {2, 1, 1, fromBits, {}}};
  rule.message = "Check the place";
  Check(EncodeRuleRecord(rule, &bytes), "a rule record");
  records.push_back(bytes);
  Check(EncodeListClassfRecord({"Settlements", 0, 5, 0}, &bytes), "a classifier list record");
  records.push_back(bytes);
  Check(EncodeClassifierValueRecord({0x800001, 10, "Settlement 1"}, &bytes), "a classifier value record");
  records.push_back(bytes);
  Check(EncodeListArraysRecord({0x800002, "Village survey", 0, {}}, &bytes), "an array list record");
  records.push_back(bytes);
  AnswerRecord answers;
  answers.created = "20240305140709";
  answers.changed = "20240305141502";
  answers.answers = {0, 2, 0x3F, 0xE0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 30};
  Check(EncodeAnswerRecord(answers, &bytes), "an answer record");
  records.push_back(bytes);
  TextAnswerRecord texts;
  texts.entries = {{1, "A house by the river", 0}, {0, "Comment", 30}};
  Check(EncodeTextAnswerRecord(texts, &bytes), "a text answer record");
  records.push_back(bytes);
  auto state = EncodeSyncStatePreference({1, 2});
  records.push_back(std::vector<uint8_t>(state.begin(), state.end()));

  // The kinds, in the order of the target's table.
  const uint8_t kinds[] = {0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t i = 0; i < records.size(); ++i) {
    // The selector byte comes first and the encoded record follows unchanged. The rule, for
    // example, is records[4], so it goes to the file record4 and starts with kinds[4], which is 2.
    std::vector<uint8_t> seed{kinds[i]};
    seed.insert(seed.end(), records[i].begin(), records[i].end());
    Put(folder + "/record" + std::to_string(i), seed);
  }
}

// Writes a database with an application info block and two records, one encoded and one of just
// two bytes, then a database with a name but no records, and last a preferences file with one
// filled and one empty entry.
void WritePdbs(const std::string& folder) {
  PdbDatabase db;
  db.name = "QERNListTemplate";
  db.version = 1;
  db.creationDate = 3000000000u;
  db.modificationDate = 3000000100u;
  db.type = FourCharCode("DATA");
  db.creator = FourCharCode("Qern");
  db.uniqueIdSeed = 0x800003;
  db.appInfo = {1, 2, 3, 4};
  std::vector<uint8_t> record;
  EncodeListTemplateRecord({"Every type", 8, 2, 0}, &record);
  db.records.push_back({0x40, 0x800001, record});
  db.records.push_back({0x01, 0x800002, {0xde, 0xad}});
  Put(folder + "/template-list.pdb", SerializePdb(db));
  PdbDatabase empty;
  empty.name = "QERNARR_08388609";
  Put(folder + "/empty.pdb", SerializePdb(empty));
  std::vector<AppPreference> prefs = {{true, FourCharCode("Qern"), 1, 1, {1, 2}},
                                      {false, FourCharCode("Qern"), 2, 3, {}}};
  Put(folder + "/" + PREFERENCE_FILE_NAME, SerializePreferences(prefs));
}

// Handheld images of the conduit's array step (fuzz/handheld_image.h): a
// template with a question of every type, an array of it with two
// questionnaires, an empty one and one whose template is not there; and the
// same with a question of a type the conduit does not know.
void WriteHandheldImages(const std::string& folder) {
  // The first pass, with 0, leaves the records as encoded; the second puts 9 in place of one
  // question's type and writes to another file name.
  for (uint8_t odd : {uint8_t{0}, uint8_t{9}}) {
    std::vector<fuzz::HandheldImageRecord> image;
    auto add = [&image](uint8_t kind, const std::vector<uint8_t>& bytes) { image.push_back({kind, bytes}); };
    std::vector<uint8_t> bytes;
    std::vector<QuestionRecord> questions;
    for (uint8_t type : {QUESTION_SINGLE_CHOICE, QUESTION_TEXT, QUESTION_REAL, QUESTION_MULTIPLE_CHOICE,
                         QUESTION_INTEGER, QUESTION_YES_NO, QUESTION_YES_NO_DONT_KNOW, QUESTION_CLASSIFIER}) {
      QuestionRecord q;
      q.text = "Question " + std::to_string(type);
      q.type = type;
      if (type == QUESTION_SINGLE_CHOICE || type == QUESTION_MULTIPLE_CHOICE)
        q.alternatives = {{1, 0, 0, "One"}, {9, 0, 0, "Nine"}};
      if (type == QUESTION_YES_NO) q.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
      if (type == QUESTION_YES_NO_DONT_KNOW) q.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}, {3, 0, 0, "?"}};
      if (type == QUESTION_CLASSIFIER) q.classifierId = 1;
      questions.push_back(q);
    }
    Check(EncodeListTemplateRecord({"Every type", static_cast<uint16_t>(questions.size()), 0, 0}, &bytes),
          "a list template record");
    add(fuzz::IMAGE_TEMPLATE_LIST, bytes);
    for (size_t i = 0; i < questions.size(); ++i) {
      Check(EncodeQuestionRecord(questions[i], &bytes), "a question record");
      // The text question's type byte, at the start of its typed part.
      if (odd && i == 1) bytes.at(static_cast<size_t>(QuestionTypedPartOffset(bytes.data(), bytes.size()))) = odd;
      add(fuzz::IMAGE_TEMPLATE, bytes);
    }
    // Both arrays refer to template 1, the single entry of the template list. The array after them
    // refers to 7, which matches no template.
    for (const char* name : {"Morning", "Empty"}) {
      Check(EncodeListArraysRecord({1, name, 0, {}}, &bytes), "an array list record");
      add(fuzz::IMAGE_ARRAY_LIST, bytes);
    }
    Check(EncodeListArraysRecord({7, "Orphan", 0, {}}, &bytes), "an array list record");
    add(fuzz::IMAGE_ARRAY_LIST, bytes);
    // Each questionnaire is an answer record followed directly by its text record. The creation
    // times differ in the last digit, 20240305140700 and 20240305140701, so the two can be told
    // apart.
    for (int k = 0; k < 2; ++k) {
      AnswerRecord answers;
      answers.created = "2024030514070" + std::to_string(k);
      answers.changed = "20240305141502";
      // Handheld order: 1 (2 bytes), 2, 3 (4), 5 (2), 6 (4), 7, 8, 20 (4).
      answers.answers = {0, 9, 1, 0x3F, 0xE0, 0, 0, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFB, 2, 3, 0, 0, 0, 30};
      Check(EncodeAnswerRecord(answers, &bytes), "an answer record");
      add(fuzz::IMAGE_ARRAY, bytes);
      TextAnswerRecord texts;
      texts.entries = {{1, "A house by the river", 0}, {0, "Comment", 30}};
      Check(EncodeTextAnswerRecord(texts, &bytes), "a text answer record");
      add(fuzz::IMAGE_ARRAY, bytes);
    }
    Put(folder + (odd ? "/handheld-unknown-type.qd" : "/handheld-arrays.qd"), fuzz::EncodeHandheldImage(image));
  }
}

// Each later key is opened only while ok holds, so the first failure skips the rest and is
// returned. The values mix numbers, strings with a comma or a space, and a binary value, so
// several value forms appear in one file.
bool WriteRegistry(const std::string& path) {
  RegistryFile file(path);
  RegKey key;
  bool ok = key.OpenOrCreate(file, QERN_KEY) && key.SetDword("DBState", 4) && key.SetDword("Lang", 2) &&
            key.SetDword("ConfirmNewAnketa", 1);
  RegKey codePage;
  ok = ok && codePage.OpenOrCreate(file, CODEPAGE_KEY) && codePage.SetString("ACP", "1251");
  RegKey locale;
  ok = ok && locale.OpenOrCreate(file, LOCALE_KEY) && locale.SetString("sDecimal", ",") &&
       locale.SetString("sThousand", " ") && locale.SetValue("Binary", {REG_BINARY, {0, 1, 0xfe}});
  RegKey palm;
  ok = ok && palm.OpenOrCreate(file, "HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN\\Palm") &&
       palm.SetString("PathSync", "/srv/qern sync");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string root = argv[1];
  // create_directories also makes missing parents and accepts folders that already exist, so the
  // program can be run again on the same root.
  for (const char* target :
       {"template_reader", "array_reader", "import", "conduit_transfer", "conduit_records", "pdb", "registry"})
    fs::create_directories(root + "/" + target);

  using exchange::WriteClassifierFile;
  using exchange::WriteTemplateFile;
  // The bound is the format's own constant, so raising TemplateMaxVersion adds a seed for the new
  // version without a change here.
  for (uint16_t version = 1; version <= exchange::TemplateMaxVersion; ++version) {
    std::string name = "/every-type-v" + std::to_string(version) + ".tmt";
    Check(WriteTemplateFile(root + "/template_reader" + name, fuzz::EveryTypeTemplate("", version)), name);
  }
  Check(WriteTemplateFile(root + "/template_reader/every-type-palm.tmt", fuzz::EveryTypeTemplate(fuzz::PalmUser)),
        "a Palm-user template");
  Check(WriteTemplateFile(root + "/import/every-type.tmt", fuzz::EveryTypeTemplate("")), "a template");
  Check(WriteTemplateFile(root + "/import/every-type-v2.tmt", fuzz::EveryTypeTemplate("", 2)), "a template");
  Check(WriteClassifierFile(root + "/import/settlements.cls", fuzz::SettlementsClassifier(20)), "a classifier");
  Check(WriteTemplateFile(root + "/conduit_transfer/every-type.tmt", fuzz::EveryTypeTemplate(fuzz::PalmUser)),
        "a Palm-user template");
  Check(WriteClassifierFile(root + "/conduit_transfer/settlements.cls", fuzz::SettlementsClassifier(20)),
        "a classifier");
  Check(WriteArray(root + "/array_reader/ARR00001.ARR", ""), "an array file");
  Check(WriteArray(root + "/array_reader/ARR00002.ARR", fuzz::PalmUser), "a Palm-user array file");
  WriteRecords(root + "/conduit_records");
  WriteHandheldImages(root + "/conduit_transfer");
  WritePdbs(root + "/pdb");
  const std::string registry = root + "/registry/registry.reg";
  // WriteRegistry opens or creates its keys in the file at this path, so a file left by an earlier
  // run is removed first. When there is none, remove just returns false.
  fs::remove(registry);
  Check(WriteRegistry(registry), "a registry file");
  // 1 means at least one checked step failed, as distinct from 2 for wrong arguments.
  return failed ? 1 : 0;
}
