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

// What the reconciliation reads beside the hand-overs, kept as they change:
// the questionnaires a manifest names that are not in the store, and those in
// the store that no loaded manifest names (with their count per load).
// A hand-over `handoverId` of `state` ("loaded" or "missing") just recorded
// with its questionnaires, of template version `templateId` (0: not registered).
bool NoteHandOver(Engine& e, int64_t handoverId, const std::string& state, int64_t templateId, std::string& error);
// The hand-overs of the file `fileHash` that its load now settles, before they go.
bool ForgetSettledHandOvers(Engine& e, const std::string& fileHash, std::string& error);
// The condition on the answers row `a` that no loaded manifest names it.
std::string NamedByNoManifest(const Engine& e);
// Both made anew from the hand-overs and answers tables.
bool FillReconciliation(Engine& e, std::string& error);

}  // namespace store
