// The summary tables that the load keeps (summaries.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "desktop/store/engine.h"

namespace store {

// An interview of fewer active seconds is flagged short; one with at least
// this many corrections is flagged for them.
constexpr int64_t ShortInterviewSeconds = 300;
constexpr int64_t ManyCorrections = 10;

// Adds the questionnaires of load `loadId` (of the template version with
// `answersTable`) to the summary tables, inside the load's transaction.
bool UpdateSummaries(Engine& e, int64_t templateId, const std::string& answersTable, int64_t loadId,
                     std::string& error);
// Fills the summary tables from every load (a store taken over from before them).
bool FillSummaries(Engine& e, std::string& error);

}  // namespace store
