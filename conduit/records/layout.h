// Layout of the Palm handheld's QERN databases and records: database names,
// record sizes, field offsets and limits. One table shared by every builder
// and parser of these records (conduit/records/records.h), so that writer and
// reader cannot drift apart. The handheld application reads and writes the
// same bytes: these numbers are a wire format.
//
// Multi-byte fields are big-endian on the handheld. Offsets are from the start
// of the record, or of a question record's typed part where marked TYPED_.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exchange/question_types.h"

// ---- Databases (card 0) ----------------------------------------------------

constexpr char LIST_TEMPLATE_DB[] = "QERNListTemplate";
constexpr char TEMPLATE_DB[] = "QERNTemplate";
constexpr char LIST_CLASSF_DB[] = "QERNListClassf";
constexpr char CLASSIFIER_DB_PREFIX[] = "QERNCLS";
constexpr char LIST_ARRAYS_DB[] = "QERNListArrays";
constexpr char ARRAY_DB_PREFIX[] = "QERNARR";
// A classifier's or an array's own database: prefix, "_", the list record's
// id in 8 zero-filled decimal digits.
constexpr char OWN_DB_NAME_FORMAT[] = "%s_%08ld";

constexpr uint32_t QERN_CREATOR = 0x5165726E;  // "Qern"
constexpr uint32_t QERN_DB_TYPE = 0x44415441;  // "DATA"
constexpr uint16_t QERN_DB_VERSION = 1;
constexpr uint8_t QERN_OPEN_MODE = 0xD0;  // read, write, secret records
constexpr int16_t CLASSIFIER_VALUE_CATEGORY = 1;

// ---- Question types and answer fields --------------------------------------

// The type byte of a question record: the codes of exchange/question_types.h
// (a classifier question is always QUESTION_CLASSIFIER here).
using exchange::QuestionType;
constexpr uint8_t QUESTION_SINGLE_CHOICE = exchange::TypeCode(QuestionType::SingleChoice);
constexpr uint8_t QUESTION_TEXT = exchange::TypeCode(QuestionType::Text);
constexpr uint8_t QUESTION_REAL = exchange::TypeCode(QuestionType::Real);
constexpr uint8_t QUESTION_MULTIPLE_CHOICE = exchange::TypeCode(QuestionType::MultipleChoice);
constexpr uint8_t QUESTION_INTEGER = exchange::TypeCode(QuestionType::Integer);
constexpr uint8_t QUESTION_YES_NO = exchange::TypeCode(QuestionType::YesNo);
constexpr uint8_t QUESTION_YES_NO_DONT_KNOW = exchange::TypeCode(QuestionType::YesNoDontKnow);
constexpr uint8_t QUESTION_CLASSIFIER = exchange::TypeCode(QuestionType::Classifier);
// Its flags byte holds the bits of exchange::QuestionFlag.

// The end of the questionnaire as a jump target.
constexpr uint16_t END_OF_QUESTIONNAIRE = 6000;
// An open interval bound, and "no answer" of Real and Integer fields.
constexpr uint32_t OPEN_BOUND = 0xFFFFFFFF;

// ---- ListTemplateRecord (database "QERNListTemplate") ----------------------

constexpr size_t LIST_TEMPLATE_SIZE = 88;
constexpr size_t LIST_TEMPLATE_NAME = 0;
constexpr size_t LIST_TEMPLATE_NAME_WIDTH = 82;
constexpr size_t LIST_TEMPLATE_NAME_MAX = 80;
constexpr size_t LIST_TEMPLATE_QUESTION_COUNT = 82;  // u16
constexpr size_t LIST_TEMPLATE_RULE_COUNT = 84;      // u16
constexpr size_t LIST_TEMPLATE_FIRST_INDEX = 86;     // u16

// ---- QuestionRecord (database "QERNTemplate") ------------------------------
// question text, terminated; comment, terminated; a pad byte when the two
// take an odd number of bytes; then the typed part.

constexpr size_t QUESTION_TEXT_MAX = 254;
constexpr size_t QUESTION_COMMENT_MAX = 254;

constexpr size_t TYPED_TYPE = 0;        // u8
constexpr size_t TYPED_FLAGS = 1;       // u8
constexpr size_t TYPED_BLANK_JUMP = 2;  // u16
constexpr size_t TYPED_JUMP = 4;        // u16
constexpr size_t TYPED_HEADER_SIZE = 6;

// Types 1, 5, 7, 8.
constexpr size_t TYPED_ALTERNATIVE_COUNT = 6;  // u16
constexpr size_t TYPED_ALTERNATIVES = 8;
constexpr size_t CHOICE_ALTERNATIVE_SIZE = 88;
constexpr size_t ALTERNATIVE_CODE = 0;       // u16
constexpr size_t ALTERNATIVE_TEXT_FLAG = 2;  // u8
constexpr size_t ALTERNATIVE_PAD = 3;        // u8
constexpr size_t ALTERNATIVE_TARGET = 4;     // u16
constexpr size_t ALTERNATIVE_NAME = 6;
constexpr size_t ALTERNATIVE_NAME_WIDTH = 82;
constexpr size_t ALTERNATIVE_NAME_MAX = 80;
constexpr size_t YES_NO_ALTERNATIVES = 2;
constexpr size_t YES_NO_DONT_KNOW_ALTERNATIVES = 3;

// Types 3, 6.
constexpr size_t TYPED_PLAIN_COUNT = 6;  // u16
constexpr size_t TYPED_PLAIN_SLOTS = 8;
constexpr size_t PLAIN_SLOT_COUNT = 3;
constexpr size_t PLAIN_INTERVAL_SIZE = 8;      // from (4 bytes), to (4 bytes)
constexpr size_t TYPED_NAVIGATION_COUNT = 32;  // u16
constexpr size_t TYPED_NAVIGATION = 34;
constexpr size_t NAVIGATION_INTERVAL_SIZE = 10;  // from, to (4 bytes each), u16 target
constexpr size_t INTERVAL_FROM = 0;
constexpr size_t INTERVAL_TO = 4;
constexpr size_t INTERVAL_TARGET = 8;

// Type 20.
constexpr size_t TYPED_CLASSIFIER_ID = 6;  // u32
constexpr size_t TYPED_CLASSIFIER_SIZE = 10;

// ---- RuleRecord (database "QERNTemplate", after the questions) -------------

constexpr size_t RULE_STATUS = 0;           // u8: 0 or 2
constexpr size_t RULE_PAD = 1;              // u8
constexpr size_t RULE_CONDITION_COUNT = 2;  // u16
constexpr size_t RULE_CONDITIONS = 4;
constexpr size_t CONDITION_QUESTION = 0;         // i16
constexpr size_t CONDITION_SECOND_QUESTION = 2;  // i16
constexpr size_t CONDITION_OPERATOR = 4;         // u8
constexpr size_t CONDITION_PAD = 5;              // u8
constexpr size_t CONDITION_VALUE = 6;            // f32
constexpr size_t CONDITION_VALUE_COUNT = 10;     // u16
constexpr size_t CONDITION_VALUES = 12;          // V x u16
constexpr size_t CONDITION_FIXED_SIZE = 12;
constexpr size_t RULE_MESSAGE_MAX = 250;
constexpr size_t RULE_RECORD_MAX = 65000;

// ---- ListClassfRecord (database "QERNListClassf") --------------------------

constexpr size_t LIST_CLASSF_SIZE = 72;
constexpr size_t LIST_CLASSF_NAME = 0;
constexpr size_t LIST_CLASSF_NAME_WIDTH = 66;
constexpr size_t LIST_CLASSF_NAME_MAX = 64;
constexpr size_t LIST_CLASSF_ZERO_WORD = 66;    // u16, 0
constexpr size_t LIST_CLASSF_VALUE_COUNT = 68;  // u16
constexpr size_t LIST_CLASSF_ZERO_BYTE = 70;    // u8, 0
constexpr size_t LIST_CLASSF_PAD = 71;          // u8

// ---- ClassifierValueRecord (database "QERNCLS_<id>", category 1) -----------

constexpr size_t CLASSIFIER_VALUE_LIST_ID = 0;  // u32
constexpr size_t CLASSIFIER_VALUE_CODE = 4;     // i32
constexpr size_t CLASSIFIER_VALUE_TEXT = 8;     // terminated
constexpr size_t CLASSIFIER_VALUE_TEXT_MAX = 80;
constexpr size_t CLASSIFIER_VALUE_MIN_SIZE = 9;

// ---- ListArraysRecord (database "QERNListArrays", written on the handheld) -

constexpr size_t LIST_ARRAYS_SIZE = 94;
constexpr size_t LIST_ARRAYS_TEMPLATE_ID = 0;  // u32
constexpr size_t LIST_ARRAYS_NAME = 4;
constexpr size_t LIST_ARRAYS_NAME_WIDTH = 82;
constexpr size_t LIST_ARRAYS_NAME_MAX = 81;
constexpr size_t LIST_ARRAYS_UNUSED_LONG = 86;   // u32
constexpr size_t LIST_ARRAYS_UNUSED_BYTES = 90;  // 4 bytes

// ---- AnswerRecord (record 2k of "QERNARR_<id>") -----------------------------

constexpr size_t ANSWER_UNUSED_HEAD = 0;
constexpr size_t ANSWER_UNUSED_HEAD_WIDTH = 10;
constexpr size_t ANSWER_CREATED = 10;
constexpr size_t ANSWER_CHANGED = 25;
constexpr size_t ANSWER_DATE_WIDTH = 15;  // "YYYYMMDDhhmmss", terminated
constexpr size_t ANSWER_DATE_MAX = 14;
constexpr size_t ANSWER_UNUSED_BYTE = 40;
constexpr size_t ANSWER_FIELDS = 41;

// ---- TextAnswerRecord (record 2k + 1 of "QERNARR_<id>") --------------------

constexpr size_t TEXT_ANSWER_UNUSED_LONG_1 = 0;  // u32
constexpr size_t TEXT_ANSWER_UNUSED_LONG_2 = 4;  // u32
constexpr size_t TEXT_ANSWER_UNUSED_BYTES = 8;   // 2 bytes
constexpr size_t TEXT_ANSWER_COUNT = 10;         // u16
constexpr size_t TEXT_ANSWER_ENTRIES = 12;
constexpr size_t TEXT_ENTRY_QUESTION = 0;  // u16, 0-based
constexpr size_t TEXT_ENTRY_LENGTH = 2;    // u16 L, the text area's length
constexpr size_t TEXT_ENTRY_TEXT = 4;      // L bytes, a terminated text
constexpr size_t TEXT_ENTRY_HEADER_SIZE = 4;

// ---- SyncStatePreference ----------------------------------------------------

constexpr uint16_t SYNC_STATE_PREFERENCE_ID = 0;
constexpr uint16_t SYNC_STATE_PREFERENCE_VERSION = 1;
constexpr size_t SYNC_STATE_PREFERENCE_SIZE = 2;
constexpr size_t SYNC_STATE_KEPT_BYTE = 0;
constexpr size_t SYNC_STATE_BYTE = 1;
constexpr uint8_t SYNC_STATE_NOTHING_TO_DO = 0;
constexpr uint8_t SYNC_STATE_TRANSFER_BEGUN = 2;

// The largest record the handheld holds.
constexpr size_t HANDHELD_RECORD_MAX = 0xFFFF;
