// The ids of QERN's texts (the string table, strings.cpp beside this) and
// of its dialogs, one name each. Qt-free and below every handheld layer, so
// that db, engine, sync and shell name the same text by the same constant.
//
// Each list is the one place an id is written; it makes the constants and lets
// a test hold the string table against them.
#pragma once

// The lists are tables, one id a line.
// clang-format off
// Text ids: name, id. The English text is in the string table.
#define QERN_TEXT_IDS(X)                                                              \
  X(IDS_TITLE, 40002)                 /* the window title, never translated */        \
  X(IDS_OPTIONS, 40005)               /* the menu bar's button texts */               \
  X(IDS_ABOUT, 40006)                                                                 \
  X(IDS_ALL, 40007)                   /* the first entry of a filter */               \
  X(IDS_STATUS_CORRECT, 40008)                                                        \
  X(IDS_STATUS_WITH_ERRORS, 40009)                                                    \
  X(IDS_ARRAY_EXISTS, 40010)                                                          \
  X(IDS_DELETE_ARRAY_QUESTION, 40011)                                                 \
  X(IDS_DELETE, 40012)                /* caption of the delete question */            \
  X(IDS_ERROR, 40013)                                                                 \
  X(IDS_SELECT_ONE_TEMPLATE, 40014)                                                   \
  X(IDS_INVALID_INTEGER, 40015)                                                       \
  X(IDS_INVALID_NUMBER, 40016)                                                        \
  X(IDS_NO_ANSWER_NOT_ALLOWED, 40017)                                                 \
  X(IDS_ENTER_COMMENT, 40018)                                                         \
  X(IDS_WRONG_CODE, 40019)                                                            \
  X(IDS_OUT_OF_INTERVALS, 40020)      /* the number is in none of the intervals */    \
  X(IDS_SELECT_ALTERNATIVE, 40021)                                                    \
  X(IDS_ENTER_ARRAY_NAME, 40022)                                                      \
  X(IDS_LAST_QUESTION, 40023)                                                         \
  X(IDS_ERROR_LOADING_TEMPLATE, 40024)                                                \
  X(IDS_ERROR_INITIALIZING_ARRAY, 40025)                                              \
  X(IDS_ERROR_OPENING_QUESTIONNAIRE, 40026)                                           \
  X(IDS_ENTER_QUESTIONNAIRE_NUMBER, 40027)                                            \
  X(IDS_KEY_NOT_FOUND, 40028)                                                         \
  X(IDS_ENTER_NUMBER, 40030)                                                          \
  X(IDS_SELECT_VALUE, 40031)                                                          \
  X(IDS_CLASSIFIER_COLUMNS, 40032)    /* "Code, Value" */                             \
  X(IDS_KEY_EXISTS, 40033)                                                            \
  X(IDS_SELECT_ERROR, 40034)                                                          \
  X(IDS_QUESTIONNAIRE_NOT_FINISHED, 40035)                                            \
  X(IDS_WARNING, 40036)                                                               \
  X(IDS_DATABASE_ACCESS_ERROR, 40037)                                                 \
  X(IDS_FATAL_ERROR, 40038)                                                           \
  X(IDS_IMPORTING_TEMPLATES, 40039)                                                   \
  X(IDS_CANNOT_CREATE_DIRECTORIES, 40040)                                             \
  X(IDS_NEW_QUESTIONNAIRE_QUESTION, 40041)                                            \
  X(IDS_QUESTION, 40042)                                                              \
  X(IDS_EXPORTING_ARRAYS, 40043)                                                      \
  X(IDS_SYNCHRONIZING, 40044)                                                         \
  X(IDS_SYNCH_QUESTION, 40045)                                                        \
  X(IDS_EXIT_QUESTION, 40046)                                                         \
  X(IDS_CLOSE, 40047)                                                                 \
  X(IDS_DATABASE_OBSOLETE, 40048)                                                     \
  X(IDS_VIEWING_ARRAY, 40049)         /* titles of the entry dialog */                \
  X(IDS_APPENDING_ARRAY, 40050)                                                       \
  X(IDS_EDITING_ARRAY, 40051)                                                         \
  X(IDS_WAITING_FOR_FOLDER, 40101)    /* another program holds the exchange folder */ \
  X(IDS_DISK_FULL, 40102)             /* nothing was handed over */                   \
  X(IDS_DB_DAMAGED_KEPT_AS, 40150)    /* a database set aside at start-up */          \
  X(IDS_DB_UNUSABLE_KEPT_AS, 40151)                                                   \
  X(IDS_DB_HANDED_OVER, 40152)                                                        \
  X(IDS_DB_NOTHING_READ, 40153)                                                       \
  X(IDS_DB_STAY_FOR_SYNCH, 40154)                                                     \
  X(IDS_DB_PARTS_UNREAD, 40155)                                                       \
  X(IDS_DB_NO_ROOM_TO_SET_ASIDE, 40156)                                               \
  X(IDS_DB_SALVAGE_UNFINISHED, 40157)                                                 \
  X(IDS_DB_INCOMPLETE, 40158)                                                         \
  X(IDS_DB_TEMPLATES_UNREAD, 40159)                                                   \
  X(IDS_CHARACTER_NOT_SENT, 40200)    /* what an exchange file cannot carry */        \
  X(IDS_WHOLE_NUMBER_RANGE, 40201)                                                    \
  X(IDS_INTERRUPTED_INTERVIEW, 40300) /* the interview journal's question */          \
  X(IDS_INTERRUPTED_CAPTION, 40301)                                                   \
  X(IDS_DISCARD_INTERVIEW, 40302)                                                     \
  X(IDS_JOURNAL_FAILED, 40303)                                                        \
  X(IDS_QUESTIONNAIRE_COUNT, 40401)   /* the screens' own feedback */                 \
  X(IDS_CODE_FILTER_CUE, 40402)                                                       \
  X(IDS_VALUE_FILTER_CUE, 40403)                                                      \
  X(IDS_DIGITS_ONLY, 40404)                                                           \
  X(IDS_IMPORT_SUMMARY, 40405)                                                        \
  X(IDS_SYNCH_SUMMARY, 40406)                                                         \
  X(IDS_SYNCH_WAITING, 40408)         /* the main dialog after Synch */               \
  X(IDS_SETTINGS_TOO_LARGE, 40407)    /* the registry file cannot be read */          \
  X(IDS_NAMES_REPLACED, 40410)        /* array names the code page cannot hold */     \
  X(IDS_NOT_IN_CLASSIFIER, 40501)     /* what keeps an entry from going wrong */      \
  X(IDS_INVALID_NUMBER_COMMA, 40502)                                                  \
  X(IDS_INTERVAL, 40503)              /* "15 to 110" in the intervals' refusal */      \
  X(IDS_RULE_LESS, 40511)             /* a rule without a message, in words */        \
  X(IDS_RULE_GREATER, 40512)                                                          \
  X(IDS_RULE_NOT_GREATER, 40513)                                                      \
  X(IDS_RULE_NOT_LESS, 40514)                                                         \
  X(IDS_RULE_EQUAL, 40515)                                                            \
  X(IDS_RULE_NOT_EQUAL, 40516)                                                        \
  X(IDS_RULE_NO_ANSWER, 40517)                                                        \
  X(IDS_RULE_IS_ANSWERED, 40518)                                                      \
  X(IDS_RULE_NO_ANSWER_IN_SOME, 40519)                                                \
  X(IDS_RULE_SOME_IS_ANSWERED, 40520)                                                 \
  X(IDS_RULE_IN, 40521)                                                               \
  X(IDS_RULE_NOT_IN, 40522)                                                           \
  X(IDS_RULE_AND, 40523)                                                              \
  X(IDS_RULE_OR, 40524)

// Dialog ids: name, id. The id is also the section of the dialog's captions
// in a language file.
#define QERN_DIALOG_IDS(X)        \
  X(IDD_ABOUT, 103)               \
  X(IDD_MAIN, 105)                \
  X(IDD_ARRAY_NAME, 109)          \
  X(IDD_SELECT_TEMPLATE, 110)     \
  X(IDD_ENTRY, 111)               \
  X(IDD_SELECT_ALTERNATIVE, 113)  \
  X(IDD_SELECT_ALTERNATIVES, 114) \
  X(IDD_SELECT_CLASSIFIER, 115)   \
  X(IDD_ASK_NUMBER, 116)          \
  X(IDD_ERRORS, 117)              \
  X(IDD_PROGRESS, 118)            \
  X(IDD_LOG_VIEWER, 119)          \
  X(IDD_PREFERENCES, 120)
// clang-format on

#define QERN_DEFINE_ID(name, id) constexpr int name = id;
QERN_TEXT_IDS(QERN_DEFINE_ID)
QERN_DIALOG_IDS(QERN_DEFINE_ID)
#undef QERN_DEFINE_ID
