// The export of arrays end to end: a template imported from its file,
// questionnaires saved by the questionnaire store, array files written by the
// export and checked byte for byte and through the array-file reader.
#include "handheld/sync/export.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "exchange/array_reader.h"
#include "exchange/manifest.h"
#include "exchange/record_hash.h"
#include "exchange/testing/field_bytes.h"
#include "handheld/base/ids.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/template_file.h"
#include "handheld/sync/testing/export_testing.h"
#include "handheld/sync/tests/import_testing.h"
#include "platform/device/device.h"

namespace {

using namespace testdefs;
using Lines = std::vector<std::string>;

// Builds on the import fixture: each test starts with one imported template of eight questions, a
// database in the ready state and no log. A test creates arrays, saves questionnaires through
// Store, runs the export and then looks at the files, the log, the tables and the state.
class ExportTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    WriteDbState(DbStateReady);
    // Every kind of answer field; item codes 1 to 8.
    auto single = Ask(1, "Pick one");
    single.alternatives = {Alt(1, "One"), Alt(2, "Two"), Alt(3, "Three")};
    auto multiple = Ask(5, "Pick some");
    // Twelve codes make the smallest set here that spills into a second byte, so this field is 2
    // bytes wide in the header's sum and both bytes are seen in the byte-for-byte test.
    for (uint16_t k = 1; k <= 12; ++k) multiple.alternatives.push_back(Alt(k, "Choice"));
    auto yesNo = Ask(7, "Yes or no");
    yesNo.alternatives = {Alt(1, "Yes"), Alt(2, "No")};
    auto town = Ask(30, "Town");
    town.classifier = "TOWNS";
    definition.name = "Every field";
    definition.questions = {single,          Ask(2, "Say"), Ask(3, "Weight"), multiple, Ask(6, "Age", "T"), yesNo,
                            Ask(8, "Sure?"), town};
    templateKod = ImportDefinition(definition);
    // The log of each test begins with its export.
    CloseExchangeLog();
    // The log must be closed first: on POSIX a file removed while open keeps taking writes without
    // a name, and the lines of the export would never be found.
    std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
  }

  // Writes the definition to the Sync folder, imports it from there and returns the kod of the new
  // template. The static counter gives each file of the process its own name, and the file is
  // deleted again so that the folder holds only what the export puts there. A failed import fails
  // the test but still returns the last kod.
  int32_t ImportDefinition(const exchange::TemplateDefinition& t) {
    static int files = 0;
    std::string name = "t" + std::to_string(++files) + ".tmt";
    Put(name, t);
    imports.classifiers = {"TOWNS"};
    EXPECT_TRUE(ImportTemplateFile(imports, std::string(), SyncPath(name)));
    DeleteFile(SyncPath(name));
    return imports.lastTemplateKod;
  }
  ImportOutcome imports;  // counts on across the test's templates

  // A new questionnaire of the array, filled by `fill`, saved.
  template <typename Fill>
  int32_t Store(int32_t arrayKod, Fill fill) {
    Template t;
    EXPECT_TRUE(t.Load(GetArrayTemplate(arrayKod), true));
    Questionnaire q;
    EXPECT_TRUE(q.OpenArray(t, arrayKod));
    q.StartNew();
    fill(q);
    q.modified = true;
    EXPECT_TRUE(q.Save());
    return q.kod;
  }
  static void Give(Questionnaire& q, int i, int32_t v) {
    // The value alone does not make an answer given: the empty flag has to be cleared too, here
    // and wherever a test sets a text, a real or a choice directly.
    q.answers[static_cast<size_t>(i)].empty = 0;
    q.answers[static_cast<size_t>(i)].SetIntValue(v);
  }
  // Answers all eight questions, by index from 0. Two of the answers carry text (1 and 4), so each
  // questionnaire filled this way adds two rows to anketa_text. Changing a value here changes the
  // expected bytes, the reader's checks and the row counts in the tests below.
  void FillAll(Questionnaire& q) {
    Give(q, 0, 3);
    q.answers[1].empty = 0;
    q.answers[1].text = u"O'Neil said";
    q.answers[2].empty = 0;
    q.answers[2].SetRealValue(71.25);
    q.answers[3].empty = 0;
    q.answers[3].choices = AlternativeSet::CodeBit(1) | AlternativeSet::CodeBit(10);
    Give(q, 4, 7);
    q.answers[4].text = u"about";
    Give(q, 5, 2);
    Give(q, 6, 3);
    Give(q, 7, 12345);
  }
  // Fixed dates, as a test needs them: first stored 2024-03-05 14:07:09, never stored again.
  void FixDates(int32_t kod, const std::string& lastdate = "NULL") {
    // `lastdate` is pasted into the statement as SQL, so it must be NULL or a number of days such
    // as 45356.5, which is 2024-03-05 12:00. Ten decimals of a day are steps of about 9
    // microseconds, fine enough for 14:07:09 to come back to the exact second.
    SystemTime t;
    t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
    char sql[200];
    std::snprintf(sql, sizeof sql, "update anketa set indate = %.10f, lastdate = %s where kod = %d",
                  SystemTimeToOleDate(t), lastdate.c_str(), kod);
    ASSERT_TRUE(device.Exec(sql));
  }
  std::string ArrayFile(int n) const {
    // File numbers are padded to five digits, so 1 gives ARR00001.ARR. The buffer holds even the
    // longest int with its sign.
    char name[20];
    std::snprintf(name, sizeof name, "ARR%05d.ARR", n);
    return SyncHostPath(name);
  }
  exchange::ArrayFile ReadBack(int n, const std::string& user = "") {
    // Reads the file with the questions of the current `definition`. A test that exports another
    // template has to change `definition` first, or call the reader with that template's own
    // questions.
    exchange::ArrayFile file;
    std::string error;
    EXPECT_TRUE(exchange::ReadArrayFile(ArrayFile(n), user, exchange::ArrayQuestionsOf(definition), file, error))
        << error;
    return file;
  }
  Bytes Header(const std::string& array) const {
    Bytes b;
    // The sum is the width of one record's fixed fields, one term for each question in order:
    // 2+1+4+2+4+2+2+4 = 21 bytes. The 8 after it is the number of questions. Both must follow any
    // change to the template made in SetUp.
    b.Word(0x8946).Word(2).Text(array).Text("Every field").Word(2 + 1 + 4 + 2 + 4 + 2 + 2 + 4).Word(8);
    return b;
  }

  exchange::TemplateDefinition definition;
  int32_t templateKod = 0;
};

TEST_F(ExportTest, ArrayFileByteForByte) {
  int32_t array = CreateArray(templateKod, u"Town's array");
  int32_t full = Store(array, [&](Questionnaire& q) { FillAll(q); });
  int32_t empty = Store(array, [](Questionnaire&) {});
  FixDates(full);
  // 45356.5 is noon of the same day as the first date, so the record's second date reads
  // 20240305120000 and cannot be mistaken for the first, 14:07:09.
  FixDates(empty, "45356.5");

  ASSERT_TRUE(ExportAndReport(SyncFolder));
  Bytes expected = Header("Town's array");
  // The full questionnaire: its last-stored date is no date.
  expected.Text("20240305140709").Text("").Text("").Text("").Text("").Text("");
  // The fixed fields in question order, 21 bytes in all. The choices fill their bytes from the
  // highest bit down: code 1 is 0x80 of the first byte, code 10 is the second code of the second
  // byte, so 0x40. A text question leaves only a flag byte of 1 here, its text comes later.
  expected.Word(3).Byte(1).Float(71.25f).Byte(0x80).Byte(0x40).Float(7.0f).Word(2).Word(3).Long(12345);
  // Texts follow the fixed fields, each led by its question's index from 0: 1 for "O'Neil said", 4
  // for the text beside the number 7. The index 0xFFFF ends the list.
  expected.Word(1).Text("O'Neil said").Word(4).Text("about").Word(0xFFFF);
  // The empty one: every field absent, no text answers.
  expected.Text("20240305140709").Text("20240305120000").Text("20240305120000").Text("").Text("").Text("");
  // An absent answer is all ones in a 2- or 4-byte field, and zero in the text flag and the choice
  // set. The record is still 21 bytes wide.
  expected.Word(0xFFFF).Byte(0).Long(0xFFFFFFFF).Byte(0).Byte(0).Long(0xFFFFFFFF).Word(0xFFFF).Word(0xFFFF);
  // The first value is the last field, the town. The second is the end of a text list without
  // texts, which has to be there even when the list is empty.
  expected.Long(0xFFFFFFFF).Word(0xFFFF);
  EXPECT_EQ(ReadHostFile(ArrayFile(1)), expected.s);
  // Integer as single precision: 7.0 is 00 00 E0 40.
  EXPECT_NE(expected.s.find(std::string("\x00\x00\xE0\x40", 4)), std::string::npos);

  EXPECT_EQ(LogLines(), (Lines{"Copying arrays...", "Copying array Town's array", "Template name: Every field",
                               "Successfully exported 2 questionnaire(s)", ""}));
  EXPECT_EQ(ReadDbState(), DbStateSynchronized);
  // A successful hand-over empties the three tables, since the questionnaires now live in the
  // files.
  for (const char* table : {"arrays", "anketa", "anketa_text"})
    EXPECT_EQ(device.Value(std::string("select count(*) from ") + table), "0") << table;
  // Success is silent: a dialog such as the log viewer opens only when the export fails.
  EXPECT_TRUE(device.ui().dialogRuns.empty());
}

TEST_F(ExportTest, ReaderGivesBackTheSavedQuestionnaires) {
  int32_t array = CreateArray(templateKod, u"Round trip");
  Store(array, [&](Questionnaire& q) { FillAll(q); });
  Store(array, [&](Questionnaire& q) {
    Give(q, 0, 1);
    q.answers[3].empty = 0;
    // Code 12 is the last one the field has room for in use, in the second byte, and it must come
    // back alone. The -40 below checks that a sign survives the number being written as single
    // precision.
    q.answers[3].choices = AlternativeSet::CodeBit(12);
    q.answers[4].empty = 0;
    q.answers[4].SetIntValue(-40);
  });
  ASSERT_TRUE(ExportAndReport(SyncFolder));

  exchange::ArrayFile file = ReadBack(1);
  EXPECT_EQ(file.arrayName, "Round trip");
  EXPECT_EQ(file.templateName, "Every field");
  ASSERT_EQ(file.records.size(), 2u);
  const auto& a = file.records[0].answers;
  EXPECT_EQ(file.records[0].firstStored.size(), 14u);
  // Saved once and without FixDates, so both dates come from the same save and must be equal.
  EXPECT_EQ(file.records[0].lastStored, file.records[0].firstStored);
  EXPECT_EQ(a[0].code, 3);
  EXPECT_TRUE(a[1].answered);
  EXPECT_EQ(a[1].text, "O'Neil said");
  EXPECT_EQ(a[2].number, 71.25f);
  EXPECT_EQ(a[3].codes, (std::vector<int32_t>{1, 10}));
  EXPECT_EQ(a[4].code, 7);
  EXPECT_EQ(a[4].text, "about");
  EXPECT_EQ(a[5].code, 2);
  EXPECT_EQ(a[6].code, 3);
  EXPECT_EQ(a[7].code, 12345);
  const auto& b = file.records[1].answers;
  EXPECT_EQ(b[0].code, 1);
  EXPECT_FALSE(b[1].answered);
  EXPECT_FALSE(b[2].answered);
  EXPECT_EQ(b[3].codes, (std::vector<int32_t>{12}));
  EXPECT_EQ(b[4].code, -40);
  for (int i = 5; i < 8; ++i) EXPECT_FALSE(b[static_cast<size_t>(i)].answered) << i;
}

// A multiple choice's field is as long as its largest code needs: chosen
// codes past it are dropped, the others keep their bit across the set's bytes
// and words.
TEST_F(ExportTest, ChoicesFillTheirFieldAcrossBytesAndWords) {
  // The member itself is changed, not a copy, because ReadBack takes the questions from it when it
  // decodes the file.
  definition.name = "Choices";
  definition.questions.clear();
  // The largest codes give fields of 1, 5 and 64 bytes: each 8 codes begun take one byte.
  for (uint16_t largest : {8, 40, 512}) {
    auto q = Ask(5, "Pick some");
    for (uint16_t k = 1; k <= largest; ++k) q.alternatives.push_back(Alt(k, "Choice"));
    definition.questions.push_back(q);
  }
  const int32_t array = CreateArray(ImportDefinition(definition), u"Choices");
  // The codes sit on both sides of each border: 8 and 9 for a byte, 32 and 33 for a 32-bit word,
  // 40 and 41 for the end of the second field. 300 and 512 lie far into the third. All three
  // questions get the whole list, so the first keeps only 1 and 8.
  const std::vector<int32_t> chosen = {1, 8, 9, 32, 33, 40, 41, 300, 512};
  Store(array, [&](Questionnaire& q) {
    for (Answer& a : q.answers) {
      a.empty = 0;
      for (int32_t c : chosen) a.choices.Add(c);
    }
  });
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  exchange::ArrayFile file = ReadBack(1);
  ASSERT_EQ(file.records.size(), 1u);
  const auto& a = file.records[0].answers;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].codes, (std::vector<int32_t>{1, 8}));
  EXPECT_EQ(a[1].codes, (std::vector<int32_t>{1, 8, 9, 32, 33, 40}));
  EXPECT_EQ(a[2].codes, chosen);
}

TEST_F(ExportTest, PalmUserFormIsScrambledWithTheUser) {
  int32_t array = CreateArray(templateKod, u"Field");
  Store(array, [&](Questionnaire& q) { FillAll(q); });
  ArrayExportList list;
  list.entries.push_back({templateKod, array, u"Field", u""});
  // The list is built by hand here instead of being read from the database, so both numbers must
  // agree with the one entry pushed above.
  list.capacity = list.count = 1;
  const std::u16string path = SyncPath("palm.arr");
  ASSERT_TRUE(ExportArrayFile("Anna", path, list, 0));

  std::string bytes = ReadHostFile(SyncHostPath("palm.arr"));
  // The first word is 0x8949, low byte first, where a file without a user starts with 0x8946. It
  // is readable as it stands, unlike the names further on.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x49\x89\x02\x00", 4));
  EXPECT_EQ(bytes.find("Anna_Field"), std::string::npos);  // scrambled
  exchange::ArrayFile read;
  std::string error;
  ASSERT_TRUE(
      exchange::ReadArrayFile(SyncHostPath("palm.arr"), "Anna", exchange::ArrayQuestionsOf(definition), read, error))
      << error;
  EXPECT_EQ(read.user, "Anna");
  // The user's name is put before the array's name inside the file, joined by '_'. The raw search
  // above looks for this same string and must miss it.
  EXPECT_EQ(read.arrayName, "Anna_Field");
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].answers[1].text, "O'Neil said");
  // Without a user, or with another one, reading has to fail rather than return garbled names. For
  // the wrong user the error must also say that the user was the cause.
  EXPECT_FALSE(exchange::ReadArrayFile(SyncHostPath("palm.arr"), "", {}, read, error));
  EXPECT_FALSE(exchange::ReadArrayFile(SyncHostPath("palm.arr"), "Bob", {}, read, error));
  EXPECT_NE(error.find("Expected Palm user"), std::string::npos) << error;
}

TEST_F(ExportTest, ArrayWithoutQuestionnairesAndNoArrays) {
  ASSERT_TRUE(ExportAndReport(SyncFolder));  // no arrays at all
  EXPECT_EQ(LogLines(), (Lines{"Copying arrays...", "No arrays found", ""}));
  EXPECT_EQ(ReadDbState(), DbStateSynchronized);
  EXPECT_FALSE(HostFileExists(ArrayFile(1)));

  // The first export left the state at synchronized, even though there was nothing to copy, so the
  // second needs it set back to ready.
  WriteDbState(DbStateReady);
  CreateArray(templateKod, u"Nothing yet");
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  // An array without questionnaires still gets a file, which is the header and nothing else.
  EXPECT_EQ(ReadHostFile(ArrayFile(1)), Header("Nothing yet").s);
  Lines log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Successfully exported 0 questionnaire(s)");
  EXPECT_EQ(log.back(), "");
}

TEST_F(ExportTest, NamesSkipTakenFiles) {
  // Takes the second name before the export. The first array gets number 1, the second has to pass
  // over 2 and lands on 3, with the earlier file's bytes kept.
  WriteHostFile(ArrayFile(2), "earlier run");
  CreateArray(templateKod, u"First");
  CreateArray(templateKod, u"Second");
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  EXPECT_TRUE(HostFileExists(ArrayFile(1)));
  EXPECT_EQ(ReadHostFile(ArrayFile(2)), "earlier run");
  EXPECT_TRUE(HostFileExists(ArrayFile(3)));
  EXPECT_EQ(ReadBack(3).arrayName, "Second");
}

// A name the code page cannot hold (made before such names were refused) goes
// over with '_' for each such character, logged, rather than failing every
// Synch.
TEST_F(ExportTest, ANameTheCodePageCannotHoldGoesOverReplaced) {
  int32_t array = CreateArray(templateKod, u"\u041a\u0438\u0457\u0432 south");  // Kyiv in Ukrainian
  Store(array, [&](Questionnaire& q) { FillAll(q); });
  CreateArray(templateKod, u"Plain");
  int32_t namesReplaced = 0;
  ASSERT_TRUE(ExportAndReport(SyncFolder, &namesReplaced));
  // Counts arrays, not characters: four letters are replaced in one name, and the array named
  // Plain adds nothing.
  EXPECT_EQ(namesReplaced, 1);
  exchange::ArrayFile file = ReadBack(1);
  EXPECT_EQ(file.arrayName, "____ south");
  EXPECT_EQ(file.records.size(), 1u);
  EXPECT_EQ(ReadBack(2).arrayName, "Plain");
  const Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "The name of array ____ south holds characters the code page cannot hold: each is handed over "
                      "as '_'"),
            log.end());
  EXPECT_EQ(device.Value("select count(*) from arrays"), "0");
}

exchange::HandOverManifest ReadManifest(const std::string& path) {
  exchange::HandOverManifest m;
  std::string error;
  // A non-fatal check, because a function that returns a value cannot use the ASSERT forms. After
  // a failure the caller goes on with whatever was parsed, so its own checks may fail as well.
  EXPECT_TRUE(exchange::ReadManifestJson(ReadHostFile(path), m, error)) << path << ": " << error;
  return m;
}

// Each hand-over's files carry their manifests: who handed them over, in
// which hand-over, and each questionnaire by the hash the main PC's store
// keys it by, with its status, the rules whose errors were ignored, and its
// interview's timings.
TEST_F(ExportTest, ManifestBesideEachFileReadsBack) {
  exchange::TemplateDefinition ruled = definition;
  ruled.name = "Ruled";
  exchange::RuleDefinition rule;
  exchange::ConditionDefinition c;
  c.itemCode = 3;
  c.op = 2;  // greater
  // The weight from FillAll is 71.25, above 70, so the saved questionnaire really breaks this
  // rule.
  c.value = 70;
  rule.status = 2;
  rule.conditions = {c};
  rule.message = "Heavy";
  ruled.rules = {rule};
  const int32_t ruledKod = ImportDefinition(ruled);
  const int32_t first = CreateArray(templateKod, u"Zürich");
  const int32_t second = CreateArray(ruledKod, u"Ruled");
  const int32_t full = Store(first, [&](Questionnaire& q) {
    FillAll(q);
    // A line break inside an answer is a case where the manifest's hash could differ from one
    // taken over the record as read back. The hashes are compared below for each record.
    q.answers[1].text = u"line\rbreak";
  });
  const int32_t empty = Store(first, [](Questionnaire&) {});
  // Stored with its rule's error ignored (the rule check is not run here).
  Template plain;
  ASSERT_TRUE(plain.Load(ruledKod, false));
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(plain, second));
  q.StartNew();
  FillAll(q);
  // The status is set by hand in place of the rule check. It is what makes the manifest report
  // this questionnaire as not correct and list the rule as ignored.
  q.status = StatusWithErrors;
  q.modified = true;
  ASSERT_TRUE(q.Save());
  // The interview of the full one, as the journal kept it.
  ASSERT_TRUE(device.Exec(
      "create table if not exists INTERVIEW_TIMES (NAME VARCHAR(40), ANK_KOD INTEGER, ARRAY_KOD SMALLINT, IS_NEW "
      "SMALLINT, STARTED datetime, ENDED datetime, ACTIVE_SECONDS FLOAT, CORRECTIONS INTEGER, DIGESTS LONG "
      "VARBINARY); insert into INTERVIEW_TIMES values ('saved', " +
      std::to_string(full) + ", " + std::to_string(first) + ", 1, 45356.5, 45356.51, 612.6, 3, NULL)"));
  const std::string device_id = device.Value("select DEVICE_ID from DEVICE_IDENTITY");

  ASSERT_TRUE(ExportAndReport(SyncFolder));
  const std::string rules =
      device.Value("select rule_kod from logrule_msg where pass_kod = " + std::to_string(ruledKod));
  for (int n = 1; n <= 2; ++n) {
    const exchange::HandOverManifest m = ReadManifest(ArrayFile(n) + ".manifest");
    const std::string bytes = ReadHostFile(ArrayFile(n));
    const exchange::TemplateDefinition& t = n == 1 ? definition : ruled;
    exchange::ArrayFile file;
    std::string error;
    ASSERT_TRUE(exchange::ReadArrayFile(ArrayFile(n), "", exchange::ArrayQuestionsOf(t), file, error)) << error;
    // The identity was read before the export, so this also shows that the hand-over keeps the
    // existing one instead of making a new one.
    EXPECT_EQ(m.deviceId, device_id);
    EXPECT_EQ(m.deviceKind, "handheld");
    EXPECT_EQ(m.sequence, 1);
    EXPECT_EQ(m.file, n);
    EXPECT_EQ(m.files, 2);
    // 19 characters is the length of a time written like 2024-03-05T12:00:00.
    EXPECT_EQ(m.written.size(), 19u);
    EXPECT_EQ(m.arrayFileName, n == 1 ? "ARR00001.ARR" : "ARR00002.ARR");
    EXPECT_EQ(m.arrayFileSize, static_cast<int64_t>(bytes.size()));
    // Size and hash are taken over the raw bytes on disk, so anything that touches the array file
    // after its manifest is made breaks both.
    EXPECT_EQ(m.arrayFileSha256, exchange::Sha256Hex(bytes));
    EXPECT_EQ(m.array, n == 1 ? "Zürich" : "Ruled");
    EXPECT_EQ(m.templateName, t.name);
    EXPECT_EQ(m.templateSha256, exchange::TemplateVersionHash(t));
    ASSERT_EQ(m.questionnaires.size(), file.records.size());
    for (size_t i = 0; i < file.records.size(); ++i) {
      const exchange::ManifestQuestionnaire& e = m.questionnaires[i];
      EXPECT_EQ(e.position, static_cast<int64_t>(i) + 1);
      // The hash is worked out again from the record as the reader returns it. It matches only if
      // the export hashed what it really wrote, after any conversion of texts and numbers, and not
      // the values held in the database.
      EXPECT_EQ(e.recordHash, exchange::RecordHash(file.records[i])) << n << "/" << i;
      EXPECT_EQ(e.firstStored, exchange::ManifestTime(file.records[i].firstStored));
      EXPECT_EQ(e.lastStored, exchange::ManifestTime(file.records[i].lastStored));
    }
  }
  const exchange::HandOverManifest a = ReadManifest(ArrayFile(1) + ".manifest");
  ASSERT_EQ(a.questionnaires.size(), 2u);
  EXPECT_EQ(a.questionnaires[0].kod, full);
  EXPECT_EQ(a.questionnaires[0].answers, 8);
  EXPECT_TRUE(a.questionnaires[0].correct);
  EXPECT_EQ(a.questionnaires[0].key, "");
  ASSERT_TRUE(a.questionnaires[0].interview.has_value());
  EXPECT_EQ(a.questionnaires[0].interview->start, "2024-03-05T12:00:00");
  // 612.6 seconds are rounded to the nearest whole second, not cut. The start is 45356.5, noon of
  // 2024-03-05.
  EXPECT_EQ(a.questionnaires[0].interview->activeSeconds, 613);
  EXPECT_EQ(a.questionnaires[0].interview->corrections, 3);
  EXPECT_EQ(a.questionnaires[1].kod, empty);
  EXPECT_EQ(a.questionnaires[1].answers, 0);
  EXPECT_FALSE(a.questionnaires[1].interview.has_value());
  const exchange::HandOverManifest b = ReadManifest(ArrayFile(2) + ".manifest");
  ASSERT_EQ(b.questionnaires.size(), 1u);
  EXPECT_FALSE(b.questionnaires[0].correct);
  EXPECT_EQ(b.questionnaires[0].ignoredRules, std::vector<int64_t>{std::stoll(rules)});
  EXPECT_EQ(b.questionnaires[0].key, "");  // a template without a key question
  // The timings went with their questionnaires.
  EXPECT_EQ(device.Value("select count(*) from INTERVIEW_TIMES"), "0");

  // The next hand-over has the next number; one without files takes none.
  WriteDbState(DbStateReady);
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  // The first hand-over took number 1 and left 2 as the next. This export had no arrays, so the
  // number must still be 2.
  EXPECT_EQ(device.Value("select NEXT_SEQUENCE from DEVICE_IDENTITY"), "2");
  CreateArray(templateKod, u"Later");
  WriteDbState(DbStateReady);
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  // File names go on from what lies in the folder, where 1 and 2 are still taken, while the
  // manifest's own counts start again: this is file 3 by name but the only file of hand-over 2.
  const exchange::HandOverManifest later = ReadManifest(ArrayFile(3) + ".manifest");
  EXPECT_EQ(later.sequence, 2);
  EXPECT_EQ(later.files, 1);
  EXPECT_TRUE(later.questionnaires.empty());
  EXPECT_EQ(device.Value("select NEXT_SEQUENCE from DEVICE_IDENTITY"), "3");
}

// The database, the state and the folder as a failed export must leave them.
struct Snapshot {
  Lines arrays, questionnaires, texts;
  int32_t state;
};

class ExportFailureTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // Three arrays with one questionnaire each, in a database that starts empty. The tests below
    // rely on the kods running from 1 to 3 in this order when they update a row directly.
    for (const char16_t* name : {u"First", u"Second", u"Third"}) {
      int32_t array = CreateArray(templateKod, name);
      Store(array, [&](Questionnaire& q) { FillAll(q); });
    }
  }
  Snapshot Take() const {
    // Whole rows in a fixed order, so that a changed column shows up as well as a missing row. A
    // new table that the hand-over empties should be added here.
    return {device.Rows("select * from arrays order by kod"), device.Rows("select * from anketa order by kod"),
            device.Rows("select * from anketa_text order by ank_kod, item_kod"), ReadDbState()};
  }
  void ExpectUnchanged(const Snapshot& before) {
    Snapshot after = Take();
    EXPECT_EQ(after.arrays, before.arrays);
    EXPECT_EQ(after.questionnaires, before.questionnaires);
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.arrays.size(), 3u);
    // When a later array fails, the earlier ones have already been written. Their files and
    // manifests must be gone again, or the same questionnaires would be handed over twice at the
    // next export. Only the first three names are looked at, so the folder has to be free of them
    // beforehand.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(HostFileExists(ArrayFile(n))) << n;
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(HostFileExists(ArrayFile(n) + ".manifest")) << n;
  }
  bool LogViewerShown() {
    for (const auto& run : device.ui().dialogRuns)
      if (run.dialogId == IDD_LOG_VIEWER) return true;
    return false;
  }
};

TEST_F(ExportFailureTest, ThirdArrayCannotBeWritten) {
  // A template name that the code page cannot carry fails the third file.
  exchange::TemplateDefinition other = definition;
  other.name = "Other";
  const int32_t otherKod = ImportDefinition(other);
  // Unlike the name of an array, which goes over with '_' in place of such letters, the name of a
  // template must convert exactly, and 1113 is the Windows code for a character without a
  // counterpart. The array and its questionnaire are both moved to this template, so that the
  // first two files are complete when the third fails.
  ASSERT_TRUE(device.Exec("update passports set name = 'Ł' where kod = " + std::to_string(otherKod)));
  ASSERT_TRUE(device.Exec("update arrays set pass_kod = " + std::to_string(otherKod) + " where name = 'Third'"));
  ASSERT_TRUE(device.Exec("update anketa set pass_kod = " + std::to_string(otherKod) +
                          " where array_kod = (select kod from arrays where name = 'Third')"));
  Snapshot before = Take();
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  ExpectUnchanged(before);
  EXPECT_TRUE(LogViewerShown());
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Error converting from unicode: 1113"), log.end());
}

TEST_F(ExportFailureTest, QuestionnaireWhoseTextsCannotBeReadFailsTheExport) {
  // The text rows of the second array's questionnaire cannot be read.
  ASSERT_TRUE(device.Exec("alter table anketa_text rename to anketa_text_kept"));
  Snapshot before = Take();
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  ASSERT_TRUE(device.Exec("alter table anketa_text_kept rename to anketa_text"));
  // The texts are read again after the table has its name back, because the snapshot was taken
  // while it was renamed. Six rows are three questionnaires with two texts each.
  before.texts = device.Rows("select * from anketa_text order by ank_kod, item_kod");
  ExpectUnchanged(before);
  EXPECT_EQ(before.texts.size(), 6u);
  EXPECT_TRUE(LogViewerShown());
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Error loading questionnaire No. 1"), log.end());
}

TEST_F(ExportFailureTest, TablesThatCannotBeEmptiedKeepEverything) {
  // The trigger lets all files be written and refuses only the emptying that follows. Rows already
  // deleted from other tables must come back and the files must go.
  ASSERT_TRUE(device.Exec("create trigger refuse before delete on anketa_text begin select raise(abort, 'no'); end"));
  Snapshot before = Take();
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  ExpectUnchanged(before);
  EXPECT_TRUE(LogViewerShown());
}

TEST_F(ExportFailureTest, FileThatCannotBeFlushedFails) {
  // A file of some 1.1 KB (the text answer is cut to 1023 bytes) that stays
  // in the stream's buffer until it is flushed, where no file may grow beyond
  // 512 bytes.
  ASSERT_TRUE(device.Exec("update anketa_text set TEXT2 = printf('%.3000c', 'x') where ank_kod = 1 and item_kod = 2"));
  Snapshot before = Take();
  DbConnection keep(DatabasePath);  // keeps the database's shared-memory file as it is
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard limit stays as it was, which lets the process raise
  // the soft one again afterwards without special rights.
  struct rlimit small = old;
  small.rlim_cur = 512;
  // By default this signal ends the process when a file passes the limit. Ignored, it lets the
  // write fail with an error that the export can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  // The limit holds for every file the process writes, so it covers just this call and is lifted
  // before any check runs or a snapshot is read.
  bool exported = ExportAllArrays(std::string(), SyncFolder);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(exported);
  ExpectUnchanged(before);
  EXPECT_EQ(LogLinesWithoutLineNumbers(), (Lines{"Copying arrays...", "Copying array First",
                                                 "Template name: Every field", "Line N: Cannot write file"}));
}

TEST_F(ExportFailureTest, EmptyQuestionnaireIsSkipped) {
  ASSERT_TRUE(device.Exec("update anketa set ANS = NULL where kod = 2"));
  ASSERT_TRUE(ExportAllArrays(std::string(), SyncFolder));
  EXPECT_EQ(ReadBack(1).records.size(), 1u);
  // The array whose only questionnaire was skipped still gets its file, with no records in it.
  // Skipping is logged but is not a failure.
  EXPECT_EQ(ReadBack(2).records.size(), 0u);
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Empty questionnaire No. 2. Skipping."), log.end());
  // On its own the export changes nothing in the database.
  EXPECT_EQ(device.Value("select count(*) from anketa"), "3");
  // ExportAllArrays only writes files. Emptying the tables and setting the state belong to
  // ExportAndReport, which calls for a complete set of files first.
  EXPECT_EQ(ReadDbState(), DbStateReady);
}

TEST_F(ExportFailureTest, FolderWithoutFreeNames) {
  for (int n = 1; n <= ArrayFileNumberMax; ++n) {
    FILE* f = std::fopen(ArrayFile(n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ArrayExportList list;
  // One blank entry is enough: the choice of a name depends on the folder, and the entry's file
  // name must stay empty when none is free.
  list.entries.resize(1);
  EXPECT_FALSE(ChooseArrayFileName(list, 0, SyncFolder));
  EXPECT_TRUE(list.entries[0].fileName.empty());

  Snapshot snapshot = Take();
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  // ExpectUnchanged cannot serve here, as it wants the first three names to be absent and this
  // test has created them all.
  EXPECT_EQ(Take().questionnaires, snapshot.questionnaires);
  EXPECT_EQ(ReadDbState(), DbStateReady);
  EXPECT_EQ(::GetFileSize(SyncPath("ARR00001.ARR")), 0);  // earlier files untouched
  EXPECT_TRUE(LogViewerShown());

  // One name free again: the first array goes there, the second finds none,
  // and the first file goes again.
  std::remove(ArrayFile(500).c_str());
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  EXPECT_FALSE(HostFileExists(ArrayFile(500)));
  EXPECT_EQ(Take().arrays.size(), 3u);
}

// A folder of the device on a small disk of its own (a tmpfs, as root), its
// content moved there, and filled up with `filler` bytes of another file.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
    const std::string kept = folder + ".kept";
    // The content is moved aside before mounting, since a mount hides what the folder held. If
    // mounting fails, the copy goes back into an ordinary folder and the device stays usable. The
    // folder must exist beforehand and no file in it should be open, because an open file would
    // follow the move and not be on the small disk.
    std::filesystem::rename(folder, kept);
    std::filesystem::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    std::error_code ec;
    std::filesystem::copy(kept, folder, std::filesystem::copy_options::recursive, ec);
    std::filesystem::remove_all(kept, ec);
  }
  ~SmallDisk() {
    // The detaching form works even while a file on the disk is still open. What was on the disk
    // is lost with it, leaving an empty folder.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Writes a file until the disk is full.
  void Fill() {
    FILE* f = std::fopen((folder_ + "/filler").c_str(), "wb");
    if (!f) return;
    static const char block[512] = {};
    // A short write is the sign that the disk has no room left, so the loop ends only there. On a
    // disk without a small limit it would fill the machine's own.
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
    }
    std::fclose(f);
    ::sync();
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

class DiskFullTest : public ExportFailureTest {
 protected:
  std::string QernFolder() const { return device.Path("My Documents/Personal/QERN"); }
  std::vector<std::u16string> BoxTexts() {
    std::vector<std::u16string> texts;
    for (const auto& box : device.ui().boxes) texts.push_back(box.text);
    return texts;
  }
  void ExpectNothingHandedOver(const Snapshot& before) {
    ExpectUnchanged(before);
    // Looks at every file in the folder, so a half-written or temporary file under another name
    // counts as a failure too. Only the lock and the test's own filler may remain.
    for (const FoundFile& f : FindFiles(std::u16string(SyncFolder) + u"*"))
      EXPECT_TRUE(f.name == u".qern.lock" || f.name == u"filler") << WideToUtf8(f.name);
  }
};

TEST_F(DiskFullTest, ArrayFilesThatDoNotFitHandNothingOver) {
  CloseExchangeLog();
  MakeDirectoryPath(SyncFolder);
  SmallDisk disk(device.Path("My Documents/Personal/QERN/Sync"), "64k");
  // This must come before Fill, which would otherwise run on the real disk.
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  disk.Fill();
  Snapshot before = Take();
  EXPECT_FALSE(ExportAndReport(SyncFolder));
  ExpectNothingHandedOver(before);
  EXPECT_TRUE(LogViewerShown());
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "The disk is full"), log.end()) << LogText();
  ASSERT_FALSE(device.ui().boxes.empty());
  EXPECT_EQ(device.ui().boxes[0].text, u"The disk is full. Nothing was handed over; free some space and try again.");
}

TEST_F(DiskFullTest, DatabaseThatCannotGrowHandsNothingOver) {
  // Enough questionnaires that emptying the tables needs new pages.
  int32_t array = CreateArray(templateKod, u"Many");
  for (int i = 0; i < 300; ++i) Store(array, [&](Questionnaire& q) { FillAll(q); });
  ASSERT_TRUE(CompletePendingHandOver(SyncFolder));  // the table of the hand-over exists
  CloseExchangeLog();
  MakeDirectoryPath(SyncFolder);
  SmallDisk disk(QernFolder(), "2m");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  // The array files go elsewhere: only the database has no room.
  SmallDisk sync(QernFolder() + "/Sync", "1m");
  ASSERT_TRUE(sync.Mounted());
  Snapshot before = Take();
  // Once with the database's files in place (the writes and the commit fail),
  // once without (the database cannot even be opened).
  auto keep = std::make_unique<DbConnection>(DatabasePath);
  disk.Fill();
  for (int round = 0; round < 2; ++round) {
    device.ui().boxes.clear();
    EXPECT_FALSE(ExportAndReport(SyncFolder)) << round;
    // Closes the held connection after the first round, so that the second has to open the
    // database on a full disk with no files of an open connection to build on.
    keep.reset();
    Snapshot after = Take();
    EXPECT_EQ(after.arrays, before.arrays) << round;
    // Compared directly because ExpectUnchanged expects three arrays and there are four here.
    EXPECT_EQ(after.questionnaires.size(), before.questionnaires.size()) << round;
    for (const FoundFile& f : FindFiles(std::u16string(SyncFolder) + u"*")) EXPECT_EQ(f.name, u".qern.lock") << round;
    std::u16string shown;
    for (const std::u16string& text : BoxTexts()) shown += text + u"\n";
    EXPECT_NE(shown.find(u"disk is full"), std::u16string::npos) << round << ": " << WideToUtf8(shown);
    // SQLite may undo a transaction by itself when the disk is full, and an explicit rollback
    // after that gives this error. The user must see the real cause, not this follow-up.
    EXPECT_EQ(shown.find(u"cannot rollback"), std::u16string::npos) << WideToUtf8(shown);
  }
}

}  // namespace
