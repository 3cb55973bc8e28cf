// Plays the Palm questionnaire application's part in tests: writes onto an
// emulated handheld what that application leaves there (filled arrays, the
// synchronisation-state preference) and, for array tests that skip the
// template transfer, templates as the conduit writes them. Everything goes
// through the Sync Manager stand-in in the layouts of conduit/records.
//
// Each call selects `deviceFolder` as the device, registers for its own work
// and unregisters; call it while no conduit is registered. Failures return
// 0 / false with the reason in *why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conduit/records/records.h"

struct HandheldQuestionnaire {
  AnswerRecord answers;    // record 2k of the array's database
  TextAnswerRecord texts;  // record 2k + 1
};

// Appends a ListArraysRecord for `templateRecordId` to "QERNListArrays"
// (created when missing) and creates the array's "QERNARR_<id>" database
// with two records per questionnaire. Returns the list record's id, or 0.
uint32_t WriteHandheldArray(const std::string& deviceFolder, uint32_t templateRecordId, const std::string& arrayName,
                            const std::vector<HandheldQuestionnaire>& questionnaires, std::string* why = nullptr);

// Appends a template: its question and rule records to "QERNTemplate" and its
// ListTemplateRecord (counts and first index filled in) to
// "QERNListTemplate", both created when missing. Returns the list record's
// id, or 0.
uint32_t WriteHandheldTemplate(const std::string& deviceFolder, const std::string& name,
                               const std::vector<QuestionRecord>& questions, const std::vector<RuleRecord>& rules = {},
                               std::string* why = nullptr);

bool WriteSyncState(const std::string& deviceFolder, const SyncStatePreference& state, std::string* why = nullptr);
// False with *exists = false when the device has no such preference.
bool ReadSyncState(const std::string& deviceFolder, SyncStatePreference* state, bool* exists,
                   std::string* why = nullptr);

// The answer fields of one AnswerRecord, in handheld order, added in
// template order.
class AnswerFields {
 public:
  AnswerFields& SingleChoice(uint16_t code);                                       // type 1
  AnswerFields& Text(bool answered);                                               // type 2
  AnswerFields& Real(float value);                                                 // type 3
  AnswerFields& Unanswered32();                                                    // types 3 and 6: FF FF FF FF
  AnswerFields& MultipleChoice(const std::vector<uint16_t>& codes, size_t width);  // type 5
  AnswerFields& Integer(int32_t value);                                            // type 6
  AnswerFields& YesNo(uint8_t code);                                               // types 7 and 8; 0 or 0xFF: none
  AnswerFields& Classifier(uint32_t code);                                         // type 20
  AnswerFields& Raw(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};
