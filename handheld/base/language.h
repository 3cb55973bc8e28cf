// The user-interface language: a language file beside the program, read once
// at start-up into a sorted table of numbered texts. A text id is looked up
// there first (LoadText); a prefixed dialog or menu text "N>text" is replaced
// by the entry of its prefix or shown without the prefix (TranslateCaption).
//
// File format: UTF-16LE without byte-order mark; lines "key=value" where the
// key is a decimal number other than 0 (blanks around it allowed) and the
// value is the rest of the line, or a double-quoted text with the escapes
// \a \n \r \t and \<any>; ";" begins a comment line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Language numbers (registry value Lang).
constexpr int LANG_ENGLISH = 1;
constexpr int LANG_RUSSIAN = 2;
constexpr int LANG_UKRAINIAN = 3;
constexpr int LANG_GERMAN = 4;

// The table holds at most this many entries; further lines are ignored.
constexpr int MaxLanguageEntries = 1000;
// Key texts (before "=") longer than this make their line ignored.
constexpr int MaxLanguageKeyText = 47;

struct LanguageEntry {
  uint32_t key = 0;
  const char16_t* text = nullptr;  // inside the file buffer, not terminated
  int32_t length = 0;
};

// Lang under HKEY_LOCAL_MACHINE\Software\Brenik\QERN (REG_DWORD), or -1.
int ReadLanguageSetting();
// Loads the file of `language` (1 to 4) from the language folder; false
// when there is none. A loaded file is freed first.
bool LoadLanguage(int language);
// Frees the file; harmless when none is loaded.
void FreeLanguage();
// Above 0 while a file is loaded, -1 after a failed load, 0 after FreeLanguage.
int CurrentLanguage();
// The entries of the loaded file (sorted by key), and their number.
const LanguageEntry* LanguageTable();
int LanguageEntryCount();
// The entry for `key`, or null.
const LanguageEntry* FindLanguageEntry(uint32_t key);

// Where LoadLanguage looks: the folder of the running program unless set
// (empty text puts the program's folder back). Host path.
void SetLanguageFolder(const std::string& hostFolder);
std::string LanguageFolder();
// The file name of a language number, or null.
const char* LanguageFileName(int language);

// Rewrites the terminated `text` (room for `capacity` characters, the
// terminator included) in place for dialog or menu section `section`;
// returns the new length.
int TranslateCaption(int section, char16_t* text, int capacity);
// The same on a copy; `capacity` as the buffer the platform reads into.
std::u16string TranslateCaption(int section, std::u16string_view text, int capacity = 300);
