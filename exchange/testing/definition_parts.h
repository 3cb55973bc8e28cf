// Test support: the parts of a template definition that tests write out in
// tables, one call each (also the fuzz seeds' definitions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/definitions.h"

namespace testdefs {

inline exchange::AlternativeDefinition Alt(uint16_t kod, const std::string& name, uint8_t textFlag = 0,
                                           uint16_t nav = 0) {
  exchange::AlternativeDefinition a;
  a.kod = kod;
  a.name = name;
  a.textFlag = textFlag;
  a.navItemCode = nav;
  return a;
}

inline exchange::IntervalDefinition Interval(std::optional<float> from, std::optional<float> to, uint16_t nav = 0) {
  exchange::IntervalDefinition r;
  r.from = from;
  r.to = to;
  r.navItemCode = nav;
  return r;
}

// A question of `type` with its flags and comment.
inline exchange::QuestionDefinition QuestionDef(uint8_t type, const std::string& text, const std::string& flags = "",
                                                const std::string& comment = "") {
  exchange::QuestionDefinition q;
  q.type = type;
  q.text = text;
  q.comment = comment;
  q.flags = flags;
  return q;
}

}  // namespace testdefs
