// What the export and save benchmarks share: a 200-question template of every
// answer type, imported from its file, and arrays filled with questionnaires
// straight through SQLite (the blobs made by the questionnaire record itself).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "exchange/definitions.h"
#include "exchange/template_writer.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/store/arrays.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace surveybench {

// Ten kinds of question, repeated: single choice (one alternative asks for a
// comment), integer with a range, real, multiple choice of 20, yes/no, text,
// yes/no/don't know, classifier, single choice of 9, integer with a comment.
inline exchange::TemplateDefinition Definition(int questions) {
  exchange::TemplateDefinition t;
  t.name = "Benchmark survey";
  for (int i = 0; i < questions; ++i) {
    exchange::QuestionDefinition q;
    q.text = "Question " + std::to_string(i + 1);
    static const uint8_t kinds[] = {1, 6, 3, 5, 7, 2, 8, 30, 1, 6};
    q.type = kinds[i % 10];
    auto alternatives = [&](int n) {
      for (int k = 1; k <= n; ++k)
        q.alternatives.push_back({static_cast<uint16_t>(k), static_cast<uint8_t>(k == n && n == 5 ? 1 : 0), 0,
                                  "Alternative " + std::to_string(k)});
    };
    switch (i % 10) {
      case 0: alternatives(5); break;
      case 1: q.validRanges = {{0.0f, 1000.0f, 0}}; break;
      case 3: alternatives(20); break;
      case 4: alternatives(2); break;
      case 6: alternatives(3); break;
      case 7: q.classifier = "TOWNS"; break;
      case 8: alternatives(9); break;
      case 9: q.flags = "T"; break;
      default: break;
    }
    t.questions.push_back(q);
  }
  return t;
}

// Writes the template file and imports it; the template's KOD, 0 on failure.
inline int32_t ImportTemplate(const TestDevice& device, int questions) {
  std::string file = device.Path("bench.tmt");
  if (!exchange::WriteTemplateFile(file, Definition(questions))) return 0;
  // The only template of the device's database, as a program run's first import gives it.
  ImportOutcome imports;
  imports.classifiers = {"TOWNS"};
  InvalidateLoadedTemplates();
  if (!ImportTemplateFile(imports, std::string(), Utf8ToWide(file.substr(device.root().size() + 1)).insert(0, u"\\")))
    return 0;
  return imports.lastTemplateKod;
}

// Answers of questionnaire n: most questions answered, texts on text
// questions and on some comments.
inline void Fill(Questionnaire& q, std::mt19937& random) {
  const Template& t = *q.tmpl;
  for (int32_t i = 0; i < t.questionCount(); ++i) {
    Answer& a = q.answers[static_cast<size_t>(i)];
    a.Reset();
    if (random() % 10 == 0) continue;  // one in ten unanswered
    a.empty = 0;
    const Question& question = t.questions[static_cast<size_t>(i)];
    switch (question.type) {
      case SingleChoice: a.SetIntValue(static_cast<int32_t>(1 + random() % question.alternatives.size())); break;
      case Text: a.text = FormatW(u"Free answer number %u, as typed", static_cast<unsigned>(random() % 100000)); break;
      case Real: a.SetRealValue((random() % 100000) / 100.0); break;
      case MultipleChoice:
        a.choices = AlternativeSet();
        for (int k = 0; k < 3; ++k) a.choices.Add(static_cast<int32_t>(1 + random() % 20));
        break;
      case YesNo: a.SetIntValue(static_cast<int32_t>(1 + random() % 2)); break;
      case YesNoDontKnow: a.SetIntValue(static_cast<int32_t>(1 + random() % 3)); break;
      default: a.SetIntValue(static_cast<int32_t>(random() % 1000)); break;
    }
    if ((question.flags & Comment) && random() % 4 == 0) a.text = u"a comment";
    if (question.type == SingleChoice && a.IntValue() == 5) a.text = u"other, said so";
  }
}

// Puts `count` questionnaires into the array through SQLite in one
// transaction; their KODs and keys follow `before`.
inline bool Populate(const TestDevice& device, const Template& t, int32_t arrayKod, int count, int before = 0) {
  Questionnaire q;
  q.tmpl = &t;
  q.answers.assign(static_cast<size_t>(t.questionCount()), Answer());
  std::mt19937 random(7);
  sqlite3* db = nullptr;
  if (sqlite3_open(device.DatabaseFile().c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* text = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into anketa (KOD, ARRAY_KOD, PASS_KOD, ANS, STATUS, FKEY, indate, lastdate) values "
                     "(?, ?, ?, ?, 0, ?, ?, ?)",
                     -1, &row, nullptr);
  sqlite3_prepare_v2(db, "insert into anketa_text (ANK_KOD, ITEM_KOD, TEXT2) values (?, ?, ?)", -1, &text, nullptr);
  for (int n = before + 1; n <= before + count; ++n) {
    Fill(q, random);
    std::vector<uint8_t> blob = q.BuildAnswerBlob();
    sqlite3_bind_int(row, 1, n);
    sqlite3_bind_int(row, 2, arrayKod);
    sqlite3_bind_int(row, 3, t.kod);
    sqlite3_bind_blob(row, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(row, 5, n);
    sqlite3_bind_double(row, 6, 45356.5 + n / 1440.0);
    sqlite3_bind_double(row, 7, 45357.5 + n / 1440.0);
    sqlite3_step(row);
    sqlite3_reset(row);
    for (int32_t i = 0; i < t.questionCount(); ++i) {
      const Answer& a = q.answers[static_cast<size_t>(i)];
      if (!a.text) continue;
      std::string utf8 = WideToUtf8(*a.text);
      sqlite3_bind_int(text, 1, n);
      sqlite3_bind_int(text, 2, t.questions[static_cast<size_t>(i)].itemCode);
      sqlite3_bind_text(text, 3, utf8.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(text);
      sqlite3_reset(text);
    }
  }
  sqlite3_finalize(row);
  sqlite3_finalize(text);
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A template of `questions` questions imported into `device` and loaded into
// `t`, and a new array of `count` questionnaires of it: the array's key, or 0
// (said on stderr).
inline int32_t FilledArray(const TestDevice& device, int questions, int count, Template& t) {
  const int32_t kod = ImportTemplate(device, questions);
  if (!kod || !t.Load(kod, false)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 0;
  }
  const int32_t array = CreateArray(kod, u"Benchmark");
  if (!Populate(device, t, array, count)) {
    std::fprintf(stderr, "the array could not be filled\n");
    return 0;
  }
  return array;
}

}  // namespace surveybench
