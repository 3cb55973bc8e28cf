// Resource ids of QERN: controls, the menu bar, the icon and the menu
// commands, shared by the resources and the code that uses them. The dialog
// and text ids are in handheld/base/ids.h.
#pragma once

#include "handheld/base/ids.h"

// The icon and the menu bar.
constexpr int IDI_APP = 101;
constexpr int IDR_MENUBAR = 108;

// Menu commands; the menu bar and its menus translate through section 100.
constexpr int IDM_PREFERENCES = 40001;
constexpr int IDM_ABOUT = 40003;
constexpr int IDM_OPTIONS = 40004;
constexpr int MENU_SECTION = 100;

// Main dialog (105).
constexpr int IDC_TEMPLATE_LABEL = 1062;
constexpr int IDC_TEMPLATE_FILTER = 1001;
constexpr int IDC_ARRAYS = 1003;
constexpr int IDC_STATUS_LABEL = 1063;
constexpr int IDC_STATUS_FILTER = 1002;
constexpr int IDC_SYNCH = 1061;
constexpr int IDC_SYNCH_NOTE = 1070;  // in place of the list while the arrays wait for the main PC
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
