// Resource ids of QERN: dialogs, controls, the menu bar, the icon and the
// menu commands, shared by the resources and the code that uses them.
#pragma once

// Icon, dialogs, menu bar.
constexpr int IDI_APP = 101;
constexpr int IDD_ABOUT = 103;
constexpr int IDD_MAIN = 105;
constexpr int IDR_MENUBAR = 108;
constexpr int IDD_ARRAY_NAME = 109;
constexpr int IDD_SELECT_TEMPLATE = 110;
constexpr int IDD_ENTRY = 111;
constexpr int IDD_SELECT_ALTERNATIVE = 113;
constexpr int IDD_SELECT_ALTERNATIVES = 114;
constexpr int IDD_SELECT_CLASSIFIER = 115;
constexpr int IDD_ASK_NUMBER = 116;
constexpr int IDD_ERRORS = 117;
constexpr int IDD_PROGRESS = 118;
constexpr int IDD_LOG_VIEWER = 119;
constexpr int IDD_PREFERENCES = 120;

// Menu commands; the menu bar and its menus translate through section 100.
constexpr int IDM_PREFERENCES = 40001;
constexpr int IDM_ABOUT = 40003;
constexpr int IDM_OPTIONS = 40004;
constexpr int MENU_SECTION = 100;

// Texts and numbers an exchange file cannot carry: the character ("%s") and
// the range of whole numbers.
constexpr int IDS_CHARACTER_NOT_SENT = 40200;
constexpr int IDS_WHOLE_NUMBER_RANGE = 40201;

// String-table ids of the menu bar's button texts and of the window title.
constexpr int IDS_TITLE = 40002;
constexpr int IDS_OPTIONS = 40005;
constexpr int IDS_ABOUT = 40006;

// Texts of the screens' own feedback (beside the system's messages).
constexpr int IDS_QUESTIONNAIRE_COUNT = 40401;  // "Questionnaires: %d"
constexpr int IDS_CODE_FILTER_CUE = 40402;      // "Code"
constexpr int IDS_VALUE_FILTER_CUE = 40403;     // "Value"
constexpr int IDS_DIGITS_ONLY = 40404;          // "Only digits can be typed here"
constexpr int IDS_IMPORT_SUMMARY = 40405;       // "Templates imported: %d ..."
constexpr int IDS_SYNCH_SUMMARY = 40406;        // "Handed over for the main PC: ..."

// The interrupted interview: the question (array, number, time written,
// answers; Yes continues, No discards), its caption, and the confirmation of
// the discard.
constexpr int IDS_INTERRUPTED_INTERVIEW = 40300;
constexpr int IDS_INTERRUPTED_CAPTION = 40301;
constexpr int IDS_DISCARD_INTERVIEW = 40302;
// The journal cannot be written (the store's reason).
constexpr int IDS_JOURNAL_FAILED = 40303;

// String-table ids of the message about a database set aside at start-up
// and what could be read from it.
constexpr int IDS_DB_DAMAGED_KEPT_AS = 40150;
constexpr int IDS_DB_UNUSABLE_KEPT_AS = 40151;
constexpr int IDS_DB_HANDED_OVER = 40152;
constexpr int IDS_DB_NOTHING_READ = 40153;
constexpr int IDS_DB_STAY_FOR_SYNCH = 40154;
constexpr int IDS_DB_PARTS_UNREAD = 40155;

// Main dialog (105).
constexpr int IDC_TEMPLATE_LABEL = 1062;
constexpr int IDC_TEMPLATE_FILTER = 1001;
constexpr int IDC_ARRAYS = 1003;
constexpr int IDC_STATUS_LABEL = 1063;
constexpr int IDC_STATUS_FILTER = 1002;
constexpr int IDC_SYNCH = 1061;
constexpr int IDC_IMPORT = 1057;
constexpr int IDC_CREATE = 1005;
constexpr int IDC_APPEND = 8;
constexpr int IDC_EDIT = 3;
constexpr int IDC_VIEW = 9;
constexpr int IDC_COPY = 4;
constexpr int IDC_RENAME = 5;
constexpr int IDC_DELETE = 6;
constexpr int IDC_QUIT = 2;

// Array name (109) and template selection (110).
constexpr int IDC_ARRAY_NAME = 1008;
constexpr int IDC_TEMPLATE_LIST = 1009;

// Entry dialog (111).
constexpr int IDC_QUESTION_NUMBER = 1027;
constexpr int IDC_QUESTION_SPIN = 1045;
constexpr int IDC_ANKETA_NUMBER = 1028;
constexpr int IDC_ANKETA_SPIN = 1044;
constexpr int IDC_S_BOX = 1049;
constexpr int IDC_QUESTION_TEXT = 1010;
constexpr int IDC_ANSWER_LABEL = 1013;
constexpr int IDC_ANSWER = 1012;
constexpr int IDC_YES = 1020;
constexpr int IDC_NO = 1021;
constexpr int IDC_DONT_KNOW = 1022;
constexpr int IDC_NO_ANSWER = 1029;
constexpr int IDC_CLEAR = 1041;
constexpr int IDC_SELECT = 1018;
constexpr int IDC_ALTERNATIVE_NAME = 1058;
constexpr int IDC_TEXT_LABEL = 1014;
constexpr int IDC_TEXT = 1015;
constexpr int IDC_PREV = 1017;
constexpr int IDC_NEXT = 1016;
constexpr int IDC_NNEXT = 1019;
constexpr int IDC_ENTRY_CLOSE = 2;

// Selection dialogs (113 to 116).
constexpr int IDC_ALTERNATIVE_LIST = 1030;
constexpr int IDC_ALTERNATIVES_LIST = 1040;
constexpr int IDC_CODE_FILTER = 1051;
constexpr int IDC_VALUE_FILTER = 1052;
constexpr int IDC_CLASSIFIER_LIST = 1036;
constexpr int IDC_FIRST_VALUE = 1046;
constexpr int IDC_NUMBER = 1045;
constexpr int IDC_NUMBER_SPIN = 1048;
constexpr int IDC_LAST_VALUE = 1047;

// Errors dialog (117).
constexpr int IDC_ERROR_LIST = 1055;
constexpr int IDC_SHOW_MESSAGE = 1056;
constexpr int IDC_CORRECT = 1;
constexpr int IDC_IGNORE = 2;

// Progress window (118) and log viewer (119).
constexpr int IDC_PROGRESS_TEXT = 1059;
constexpr int IDC_LOG_TEXT = 1059;

// About (103) and Preferences (120).
constexpr int IDC_STATIC = -1;
constexpr int IDC_VERSION = 1064;
constexpr int IDC_ABOUT_LINE = 1065;
constexpr int IDC_CONFIRM_NEW = 1067;
