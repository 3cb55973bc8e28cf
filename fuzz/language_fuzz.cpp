// A language file (UTF-16LE "key=value" lines) loaded as at start-up, every
// entry read, and captions translated through it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "handheld/base/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz::ScratchFolder() + "/lang";
  // The comma expression sets the folder before creating it, and the static makes both happen only
  // for the first input.
  static bool made = (SetLanguageFolder(folder), std::filesystem::create_directories(folder));
  (void)made;
  fuzz::WriteBytes(folder + "/" + LanguageFileName(LANG_ENGLISH), data, size);
  if (LoadLanguage(LANG_ENGLISH)) {
    const LanguageEntry* table = LanguageTable();
    // Summing touches each character, so a wrong pointer or length in the table shows up as a bad
    // read.
    uint32_t sum = 0;
    for (int i = 0; i < LanguageEntryCount(); ++i)
      for (int32_t c = 0; c < table[i].length; ++c) sum += table[i].text[c];
    for (uint32_t key : {1u, 105u, 40013u, 0xFFFFFFFFu})
      if (const LanguageEntry* e = FindLanguageEntry(key)) sum += static_cast<uint32_t>(e->length);
    char16_t caption[16] = u"40013>Error";
    TranslateCaption(105, caption, 16);
    // The capacity of 8 is shorter than the caption, which exercises the cut.
    TranslateCaption(1, u"1>First item of a long caption", 8);
    TranslateCaption(105, u"13>Thirteenth of dialog 105", 300);
    TranslateCaption(40013, u">", 300);
    (void)sum;
  }
  // Runs after a failed load too, so no table carries over to the next input.
  FreeLanguage();
  return 0;
}
