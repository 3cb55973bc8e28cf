// The handheld's arrays into Palm-user array files.
#include <signal.h>
#include <sys/resource.h>

#include "conduit/tests/conduit_fixture.h"
#include "exchange/array_reader.h"

namespace {

// Runs the conduit's array copy against an emulated handheld and checks the array files, the log
// and what remains on the device. A test builds questions and answers with the helpers, stores
// them with Template and then Array, which needs the template's id, runs the copy while
// registered, and reads the file back with the exchange reader. The first tests cover the
// conversion of each answer type, file numbering and empty input. The later ones damage records or
// limit the file size and check that a failed array stays on the handheld and leaves no file.
QuestionRecord OfType(uint8_t type, std::vector<uint16_t> codes = {}) {
  QuestionRecord q;
  q.text = "Question of type " + std::to_string(type);
  q.type = type;
  for (uint16_t code : codes) q.alternatives.push_back({code, 0, 0, "alt"});
  if (type == QUESTION_YES_NO) q.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
  if (type == QUESTION_YES_NO_DONT_KNOW) q.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}, {3, 0, 0, "?"}};
  return q;
}

// The two default times differ, so an exchange of created and changed would show in the file.
HandheldQuestionnaire Filled(std::vector<uint8_t> answers, std::vector<TextAnswerEntry> texts = {},
                             const std::string& created = "20240501103000",
                             const std::string& changed = "20240502114500") {
  HandheldQuestionnaire q;
  q.answers.created = created;
  q.answers.changed = changed;
  q.answers.answers = std::move(answers);
  q.texts.entries = std::move(texts);
  return q;
}

// Numbers in array files are little-endian, unlike the handheld's, so expected values are built
// with this: -5.0f is 0xC0A00000 and gives 00 00 A0 C0.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The members are public because the damage functions further down call Patch through an ArrayTest
// reference, which protected access from a derived test class would not permit.
class ArrayTest : public ConduitTest {
 public:
  uint32_t Template(const std::string& name, const std::vector<QuestionRecord>& questions) {
    std::string why;
    uint32_t id = WriteHandheldTemplate(device_, name, questions, {}, &why);
    EXPECT_NE(id, 0u) << why;
    return id;
  }
  // The writer registers for itself, so this must run while the fixture is not registered. The
  // same holds for Template.
  uint32_t Array(uint32_t templateId, const std::string& name,
                 const std::vector<HandheldQuestionnaire>& questionnaires) {
    std::string why;
    uint32_t id = WriteHandheldArray(device_, templateId, name, questionnaires, &why);
    EXPECT_NE(id, 0u) << why;
    return id;
  }
  // Registers just for the copy, so that a test can write to the handheld before it and again
  // after it.
  long Copy() {
    Register();
    long result = CopyArrays(user_, fromPalm_);
    Unregister();
    return result;
  }
  // The file's header holds no question types, so the caller has to supply them for the reader to
  // split the answer bytes. The second number matters for type 5, where it is the highest code.
  exchange::ArrayFile Read(const std::string& file, const std::vector<exchange::ArrayQuestion>& q) {
    exchange::ArrayFile array;
    std::string error;
    EXPECT_TRUE(exchange::ReadArrayFile(fromPalm_ + file, user_, q, array, error)) << error;
    return array;
  }
  // Changes the database file directly, which allows records that the encoders would not produce.
  // A failed assertion in here leaves only this function, not the calling test.
  void Patch(const std::string& name, const std::function<void(PdbDatabase&)>& change) {
    PdbDatabase db = Database(name);
    change(db);
    std::string why;
    ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, name), SerializePdb(db), &why)) << why;
  }
};

TEST_F(ArrayTest, SingleChoiceYesNoAndIntegerFields) {
  uint32_t t = Template("Three", {OfType(1), OfType(7), OfType(6)});
  // The first questionnaire is answered throughout. The second has no answers, and the third has
  // the other yes/no value for no answer, 0xFF, together with an empty change time.
  uint32_t a = Array(t, "Morning",
                     {Filled(AnswerFields().SingleChoice(3).YesNo(2).Integer(-5).bytes(), {{0, "a comment", 0}}),
                      Filled(AnswerFields().SingleChoice(0xFFFF).YesNo(0).Unanswered32().bytes()),
                      Filled(AnswerFields().SingleChoice(1).YesNo(0xFF).Integer(7).bytes(), {}, "20240503000000", "")});
  EXPECT_EQ(Copy(), 0) << Log();
  std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, a);
  EXPECT_TRUE(Has(Log(), "Copying arrays\nCopying array Morning. DB name: " + db +
                             "\nTemplate name: Three\nNumber of questionnaires : 3\n"))
      << Log();

  ASSERT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  exchange::ArrayFile file = Read("ARR00001.arr", {{1, 0}, {7, 0}, {6, 0}});
  EXPECT_EQ(file.magic, 0x8949);
  EXPECT_EQ(file.version, 2);
  EXPECT_EQ(file.user, "Ann");
  // The array name in the file is the user's name, an underscore and the handheld's name for the
  // array.
  EXPECT_EQ(file.arrayName, "Ann_Morning");
  EXPECT_EQ(file.templateName, "Three");
  EXPECT_EQ(file.answerBytes, 8);  // 2 + 2 + 4: yes/no takes a word in the file
  EXPECT_EQ(file.questionCount, 3);
  ASSERT_EQ(file.records.size(), 3u);
  const exchange::ArrayRecord& first = file.records[0];
  EXPECT_EQ(first.firstStored, "20240501103000");
  EXPECT_EQ(first.lastStored, "20240502114500");
  EXPECT_EQ(first.lastStoredAgain, "20240502114500");
  for (const std::string& r : first.reserved) EXPECT_EQ(r, "");
  // Single choice 3 becomes 03 00, and yes/no 2 widens from one byte to 02 00. The integer is
  // stored as a float, so -5 ends as 00 00 A0 C0.
  EXPECT_EQ(first.answerBytes, Cat({{3, 0, 2, 0}, Le32(BitsOf(-5.0f))}));
  ASSERT_EQ(first.textAnswers.size(), 1u);
  EXPECT_EQ(first.textAnswers[0].question, 0);
  EXPECT_EQ(first.textAnswers[0].text, "a comment");
  // The yes/no byte 0 means no answer and becomes the word FF FF; an unanswered integer stays four
  // FF bytes instead of being converted to a float.
  EXPECT_EQ(file.records[1].answerBytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(file.records[2].answerBytes, Cat({{1, 0, 0xFF, 0xFF}, Le32(BitsOf(7.0f))}));
  EXPECT_EQ(file.records[2].lastStored, "");

  // The arrays have left the handheld.
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 0u);
  EXPECT_FALSE(Exists(db));
  // The copy removes arrays but leaves their template in place.
  EXPECT_EQ(Records(LIST_TEMPLATE_DB), 1u);
}

TEST_F(ArrayTest, EveryTypeDecodesToTheSameQuestionnaire) {
  // The highest code, 12, sets the width of the multiple choice field: 12 bits need 2 bytes. The
  // width given to MultipleChoice and the 12 given to the reader must agree with it.
  std::vector<QuestionRecord> questions = {OfType(1), OfType(2), OfType(3), OfType(5, {1, 5, 12}),
                                           OfType(6), OfType(7), OfType(8), OfType(20)};
  uint32_t t = Template("All", questions);
  std::vector<uint8_t> answers = AnswerFields()
                                     .SingleChoice(2)
                                     .Text(true)
                                     .Real(7.5f)
                                     .MultipleChoice({1, 10}, 2)
                                     .Integer(7)
                                     .YesNo(1)
                                     .YesNo(3)
                                     .Classifier(0x01020304)
                                     .bytes();
  Array(t, "Day", {Filled(answers, {{1, "Smith", 0}, {4, "about", 20}})});
  EXPECT_EQ(Copy(), 0) << Log();

  std::vector<exchange::ArrayQuestion> types = {{1, 0}, {2, 0}, {3, 0}, {5, 12}, {6, 0}, {7, 0}, {8, 0}, {20, 0}};
  exchange::ArrayFile file = Read("ARR00001.arr", types);
  // This makes 21 bytes against 19 on the handheld, since each of the two yes/no fields grows from
  // one byte to two.
  EXPECT_EQ(file.answerBytes, 2 + 1 + 4 + 2 + 4 + 2 + 2 + 4);
  ASSERT_EQ(file.records.size(), 1u);
  const std::vector<exchange::ArrayAnswer>& a = file.records[0].answers;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0].code, 2);
  EXPECT_TRUE(a[1].answered);
  EXPECT_EQ(a[1].text, "Smith");
  EXPECT_EQ(a[2].number, 7.5f);
  // Code 10 is not among the alternatives 1, 5 and 12 but comes through, as the bits are carried
  // over without a check against them.
  EXPECT_EQ(a[3].codes, (std::vector<int32_t>{1, 10}));
  EXPECT_EQ(a[4].number, 7.0f);
  // The file holds this answer as a float; the reader supplies it both as a number and as a whole
  // code.
  EXPECT_EQ(a[4].code, 7);
  EXPECT_EQ(a[4].text, "about");  // a comment in a 20-byte text area
  EXPECT_EQ(a[5].code, 1);
  EXPECT_EQ(a[6].code, 3);
  EXPECT_EQ(a[7].code, 0x01020304);
  // The field starts at 2 + 1 + 4 = 7. Its bits keep the handheld's order, with code 1 as 0x80 in
  // the first byte and code 10 as 0x40 in the second.
  EXPECT_EQ(std::vector<uint8_t>(file.records[0].answerBytes.begin() + 7, file.records[0].answerBytes.begin() + 9),
            (std::vector<uint8_t>{0x80, 0x40}));
}

TEST_F(ArrayTest, ArraysOfOneTemplateShareItsLayoutAndEveryRecordIsReadOnce) {
  // An unused template comes first, so reading its three questions as well would raise the count
  // below. It also makes the used template start at index 3 instead of 0.
  Template("Unused", {OfType(1), OfType(1), OfType(1)});
  uint32_t t = Template("Two", {OfType(1), OfType(6)});
  std::vector<uint8_t> answers = AnswerFields().SingleChoice(1).Integer(2).bytes();
  Array(t, "Full", {Filled(answers), Filled(answers), Filled(answers)});
  Array(t, "Empty", {});
  // The counter runs on across calls, so the copy's share is the difference from here.
  long before = SyncOperationCount(SYNC_OP_READ_RECORD);
  EXPECT_EQ(Copy(), 0) << Log();
  // 2 array list records, 2 template list records, the used template's 2
  // questions, 3 questionnaires of 2 records.
  EXPECT_EQ(SyncOperationCount(SYNC_OP_READ_RECORD) - before, 2 + 2 + 2 + 6);
  EXPECT_TRUE(Has(Log(), "Number of questionnaires : 3\n"));
  EXPECT_TRUE(Has(Log(), "Number of questionnaires : 0\n"));

  ASSERT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr", "ARR00002.arr"}));
  EXPECT_EQ(Read("ARR00001.arr", {{1, 0}, {6, 0}}).records.size(), 3u);
  exchange::ArrayFile empty = Read("ARR00002.arr", {{1, 0}, {6, 0}});
  EXPECT_EQ(empty.arrayName, "Ann_Empty");
  EXPECT_TRUE(empty.records.empty());
  // The header only: magic, version, three texts, two words.
  EXPECT_EQ(std::filesystem::file_size(fromPalm_ + "ARR00002.arr"), 2u + 2 + (2 + 3) + (2 + 9) + (2 + 3) + 2 + 2);
}

TEST_F(ArrayTest, TheSmallestFreeFileNumberIsTaken) {
  // Leaves a gap at 2, so a search that took the highest number plus one would give 4 and fail.
  for (const char* name : {"ARR00001.arr", "ARR00003.arr"}) std::ofstream(fromPalm_ + name) << "x";
  EXPECT_EQ(NextArrayFilePath(fromPalm_), fromPalm_ + "ARR00002.arr");
  std::ofstream(fromPalm_ + "ARR00002.ARR") << "x";  // names match in any letter case
  EXPECT_EQ(NextArrayFilePath(fromPalm_), fromPalm_ + "ARR00004.arr");

  uint32_t t = Template("T", {OfType(2)});
  Array(t, "A", {Filled(AnswerFields().Text(false).bytes())});
  EXPECT_EQ(Copy(), 0) << Log();
  EXPECT_EQ(Read("ARR00004.arr", {{2, 0}}).records.size(), 1u);
  EXPECT_EQ(ReadHostFile(fromPalm_ + "ARR00003.arr"), "x");  // never overwritten
}

TEST_F(ArrayTest, NoArrays) {
  Register();
  EXPECT_EQ(CopyArrays(user_, fromPalm_), 0);  // no list at all
  Unregister();
  // The comparison starts after the first line of the log; the rest has to match exactly.
  EXPECT_EQ(Log().substr(Log().find('\n') + 1), "Copying arrays\n");
  // Looking for arrays must not create the list database on a handheld that has none.
  EXPECT_FALSE(Exists(LIST_ARRAYS_DB));

  uint32_t t = Template("T", {OfType(2)});
  Array(t, "A", {});
  // This copy takes the one array away and leaves the list database without records, a case that
  // is logged differently from a missing list.
  EXPECT_EQ(Copy(), 0);
  ClearLog();
  EXPECT_EQ(Copy(), 0);  // an empty list
  EXPECT_EQ(Log().substr(Log().find('\n') + 1), "Copying arrays\nNo arrays found\n\n");
}

TEST_F(ArrayTest, AnArrayWithoutItsDatabaseGivesNoFileAndItsDeletionFails) {
  uint32_t t = Template("T", {OfType(2)});
  uint32_t a = Array(t, "A", {Filled(AnswerFields().Text(false).bytes())});
  std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, a);
  // Removes the array's database but keeps its list record, so the list names an array that cannot
  // be opened.
  std::filesystem::remove(PdbFilePath(device_, db));
  // The result is the Sync Manager's own error, not the -1 of the damaged records below. The list
  // record is removed all the same.
  EXPECT_EQ(Copy(), SYNC_ERR_NOT_FOUND);
  EXPECT_TRUE(Has(Log(), "Cannot open remote database " + db + "\n")) << Log();
  EXPECT_TRUE(Files(fromPalm_).empty());
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 0u);
}

// Records the handheld sends are outside input: whatever is wrong with them
// fails the array with a log line, reads nothing past a record, and leaves
// the array on the handheld and no file behind.
TEST_F(ArrayTest, DamagedRecordsFailTheArrayAndKeepItOnTheHandheld) {
  // One kind of damage: the function runs on a freshly written array, and message is a part of the
  // log line that the copy must then write.
  struct Case {
    const char* what;
    std::function<void(ArrayTest&, const std::string& arrayDb)> damage;
    const char* message;
    uint32_t templateId = 0;  // 0: the array's own template
  };
  // Overwrites two bytes in handheld order and leaves the record's size as it was.
  auto setBe16 = [](std::vector<uint8_t>& bytes, size_t at, uint16_t v) { StoreHandheld16(bytes.data() + at, v); };
  const Case cases[] = {
      {"text entry past its record",
       [&](ArrayTest& t, const std::string& db) {
         // Record 1 is the first questionnaire's text record. Its first entry starts at offset 12
         // with the question number, and the word after that is set to 200, far more than the 26
         // bytes can hold.
         t.Patch(db, [&](PdbDatabase& d) { setBe16(d.records[1].data, 12 + 2, 200); });
       },
       "its text answer record of 26 bytes is damaged"},
      {"more entries than the record holds",
       [&](ArrayTest& t, const std::string& db) {
         // Offset 10 holds the number of entries: it now claims five where the bytes hold one.
         t.Patch(db, [&](PdbDatabase& d) { setBe16(d.records[1].data, 10, 5); });
       },
       "its text answer record of 26 bytes is damaged"},
      {"text record shorter than its header",
       [](ArrayTest& t, const std::string& db) { t.Patch(db, [](PdbDatabase& d) { d.records[1].data.resize(11); }); },
       "its text answer record of 11 bytes is damaged"},
      {"answer record shorter than its layout",
       [](ArrayTest& t, const std::string& db) {
         // Keeps the 41 bytes before the answers and the single choice field, so yes/no and
         // integer are missing. The full record is 41 + 2 + 1 + 4 = 48 bytes.
         t.Patch(db, [](PdbDatabase& d) { d.records[0].data.resize(41 + 2); });
       },
       "questionnaire 1: its answer record has 43 bytes, the template needs 48"},
      {"text answer of a question the template does not have",
       [&](ArrayTest& t, const std::string& db) {
         // Questions are numbered from 0 in the record, so 3 names a fourth question, while this
         // template has 0 to 2.
         t.Patch(db, [&](PdbDatabase& d) { setBe16(d.records[1].data, 12, 3); });
       },
       "a text answer names question 4, the template has 3"},
      {"odd number of records",
       [](ArrayTest& t, const std::string& db) {
         t.Patch(db, [](PdbDatabase& d) {
           d.records.push_back(d.records[0]);
           // The copied record gets an id of its own, so that the odd count is the one thing wrong
           // with the database.
           d.records.back().uniqueId = 77;
         });
       },
       "3 records, a questionnaire has two"},
      {"damaged question record",
       [](ArrayTest& t, const std::string&) {
         // The record starts with the question's text, so ten bytes end inside it, before its
         // terminating zero.
         t.Patch(TEMPLATE_DB, [](PdbDatabase& d) { d.records[0].data.resize(10); });
       },
       "Template T, question 1: "},
      // Its answer field's width is not known, so no answer after it can be found.
      {"question of an unknown type",
       [](ArrayTest& t, const std::string&) {
         // The type byte after "Question of type 1\0" and "\0".
         t.Patch(TEMPLATE_DB, [](PdbDatabase& d) { d.records[0].data.at(20) = 9; });
       },
       "Unknown type: 9\n"},
      {"no template with its record id", [](ArrayTest&, const std::string&) {},
       "Array A: no template with record id 999 on the handheld", 999},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty device folder, so neither damage nor list records carry over
    // from the case before.
    std::filesystem::remove_all(device_);
    std::filesystem::create_directory(device_);
    // Without this a message logged by an earlier case could satisfy the check for this one.
    ClearLog();
    uint32_t t = Template("T", {OfType(1), OfType(7), OfType(6)});
    std::vector<uint8_t> answers = AnswerFields().SingleChoice(3).YesNo(2).Integer(-5).bytes();
    uint32_t a = Array(c.templateId ? c.templateId : t, "A", {Filled(answers, {{0, "a comment", 0}})});
    std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, a);
    c.damage(*this, db);
    // Taken after the damage, because one case adds a record; the copy must leave this count
    // unchanged.
    PdbDatabase before = Database(db);

    EXPECT_EQ(Copy(), -1) << c.what;
    EXPECT_TRUE(Has(Log(), c.message)) << c.what << "\n" << Log();
    EXPECT_TRUE(Files(fromPalm_).empty()) << c.what;
    EXPECT_EQ(Records(LIST_ARRAYS_DB), 1u) << c.what;
    EXPECT_EQ(Database(db).records.size(), before.records.size()) << c.what;
  }
}

TEST_F(ArrayTest, AFileThatCannotBeWrittenCompletelyFailsAndIsRemoved) {
  uint32_t t = Template("T", {OfType(2)});
  // The text of 1000 characters makes the file larger than the 100 bytes allowed below.
  Array(t, "A", {Filled(AnswerFields().Text(true).bytes(), {{0, std::string(1000, 't'), 0}})});
  Register();
  // The file is smaller than the stream's buffer: only the final flush
  // reaches the disk, and only 100 bytes fit below the size limit.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. The hard limit stays, because without privileges it could not
  // be raised again afterwards.
  struct rlimit small = old;
  small.rlim_cur = 100;
  // By default this signal ends the process. Ignored, it lets the write past the limit fail with
  // an error that the copy can handle.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  long result = CopyArrays(user_, fromPalm_);
  // The limit is lifted before unregistering and before the checks, so that it does not affect
  // files they may write.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  Unregister();
  EXPECT_EQ(result, -1);
  // Not even the part that fitted below the limit may remain, since it would look like an array
  // file.
  EXPECT_TRUE(Files(fromPalm_).empty());
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 1u);
}

}  // namespace
