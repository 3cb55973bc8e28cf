// The program-wide window handles, texts by id, message boxes, the wait
// cursor, the progress text and the input panel, all through the UI host.
#include "handheld/base/base.h"

#include <algorithm>

#include "handheld/base/language.h"
#include "handheld/base/strings.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

// Looks texts up by id and hands them to the current UI host as message boxes and progress text.
// Lookups try the language file before the string table, and the message box helpers all end in
// MessageBoxText. The window handles and the cursor depth are plain globals without locking.
WindowHandle MainWindow = nullptr;
WindowHandle MainDialog = nullptr;
WindowHandle EntryDialog = nullptr;

namespace {
// Counts the SetWaitCursor(true) calls still open; it never drops below zero.
int waitCursorDepth = 0;
}

int LoadText(int id, char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  // The language file first, then the string table.
  if (id > 0)
    if (const LanguageEntry* e = FindLanguageEntry(static_cast<uint32_t>(id))) {
      const int n = std::min(capacity - 1, static_cast<int>(e->length));
      std::copy(e->text, e->text + n, buffer);
      buffer[n] = 0;
      return n;
    }
  return LoadResourceText(id, buffer, capacity);
}

int LoadResourceText(int id, char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  const char16_t* text = ResourceString(id);
  int n = 0;
  // An unknown id leaves n at 0, so the copy moves nothing and the caller gets an empty,
  // terminated string.
  if (text) n = static_cast<int>(std::min<size_t>(WideLength(text), static_cast<size_t>(capacity - 1)));
  std::copy(text, text + n, buffer);
  buffer[n] = 0;
  return n;
}

std::u16string LoadText(int id, int capacity) {
  // At least one character is allocated, so data() has room for the terminator; a capacity of 0 or
  // less gives an empty string.
  std::u16string buffer(static_cast<size_t>(std::max(capacity, 1)), u'\0');
  int n = LoadText(id, buffer.data(), capacity);
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// Goes over the text once and never rescans inserted values, so a "%s" inside a value stays as it
// is. "%d%%" with "5" gives "5%". Places without a value vanish, surplus values are ignored, and a
// "%" before any other character is kept.
std::u16string LoadTextFilled(int id, std::initializer_list<std::u16string> values) {
  const std::u16string format = LoadText(id);
  std::u16string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      const char16_t c = format[i + 1];
      if (c == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (c == u's' || c == u'd') {
        if (next != values.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

int MessageBoxById(WindowHandle owner, int textId, int captionId, unsigned flags) {
  return MessageBoxText(owner, LoadText(textId, 500), captionId, flags);
}

std::u16string CharacterNotSentText(std::u16string_view character) {
  return LoadTextFilled(IDS_CHARACTER_NOT_SENT, {std::u16string(character), FormatW(u"%d", AnsiCodePage())});
}

int MessageBoxWithArgument(WindowHandle owner, int textId, std::u16string_view argument, int captionId,
                           unsigned flags) {
  return MessageBoxText(owner, LoadTextFilled(textId, {std::u16string(argument)}), captionId, flags);
}

int MessageBoxText(WindowHandle owner, const std::u16string& text, int captionId, unsigned flags) {
  std::u16string caption = captionId ? LoadText(captionId, 100) : std::u16string();
  return CurrentUiHost().MessageBox(owner, text, caption, flags);
}

void SetWaitCursor(bool on) {
  if (on) {
    if (++waitCursorDepth == 1) CurrentUiHost().ShowWaitCursor(true);
  } else if (waitCursorDepth > 0) {
    // An "off" without a matching "on" is ignored, so it cannot unbalance later pairs.
    if (--waitCursorDepth == 0) CurrentUiHost().ShowWaitCursor(false);
  }
}

void SetProgressText(int textId) { CurrentUiHost().SetProgressText(textId ? LoadText(textId, 300) : std::u16string()); }

void ShowInputPanel(bool show) { SetInputPanelState(show); }
