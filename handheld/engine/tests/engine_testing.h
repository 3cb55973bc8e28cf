// Test support for the questionnaire engine: templates built in memory and an
// array row of the test's own in a real database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/store/testing/store_testing.h"

namespace enginetest {

inline Question MakeQuestion(uint8_t type, int32_t itemCode, uint32_t flags = 0) {
  Question q;
  q.type = type;
  q.itemCode = itemCode;
  q.flags = flags;
  q.text = u"Question";
  return q;
}

inline Alternative Alt(int32_t kod, int32_t navTarget = -1, uint8_t textFlag = 0) {
  Alternative a;
  a.kod = kod;
  a.name = u"Alternative";
  a.textFlag = textFlag;
  a.navTarget = navTarget;
  return a;
}

inline AnswerRange Range(double from, double to, int32_t navTarget = -1) {
  AnswerRange r;
  r.from = from;
  r.to = to;
  r.navTarget = navTarget;
  return r;
}

// Item codes 1, 2, 3 ... in question order.
inline void Number(Template& t) {
  for (size_t i = 0; i < t.questions.size(); ++i) t.questions[i].itemCode = static_cast<int32_t>(i) + 1;
}

// Puts an ARRAYS row of its own into the device's database.
inline void AddArray(const TestDevice& device, int kod, int templateKod, const std::string& name = "Array") {
  ASSERT_TRUE(device.Exec("insert into arrays (PASS_KOD, KOD, NAME) values (" + std::to_string(templateKod) + "," +
                          std::to_string(kod) + ",'" + name + "')"));
}

// Marks the answer given with an integer value.
inline void Give(Questionnaire& q, int question, int32_t value) {
  q.answers[static_cast<size_t>(question)].empty = 0;
  q.answers[static_cast<size_t>(question)].SetIntValue(value);
  q.modified = true;
}

// Saves (no rules run with a template without rules) and expects success.
inline void SaveOk(Questionnaire& q) { ASSERT_TRUE(q.Save()); }

}  // namespace enginetest
