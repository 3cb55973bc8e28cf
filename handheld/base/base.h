// What every handheld layer may call, without windows: the
// program-wide window handles, texts by id, message boxes, the nestable wait
// cursor, the progress text and the input panel. Windows themselves are the
// Qt front end's; it installs its UiHost (platform/host) at start-up.
#pragma once

#include <initializer_list>
#include <string>

#include "handheld/base/ids.h"
#include "handheld/base/peer.h"
#include "platform/host/host.h"

// Program-wide handles (set by the start-up and the dialogs themselves).
extern WindowHandle MainWindow;
extern WindowHandle MainDialog;
extern WindowHandle EntryDialog;

// Copies the text of `id` (from the language file when it has the id, else
// from the string table) into `buffer` (capacity in characters, room for the
// terminator included) and returns the number of characters copied.
int LoadText(int id, char16_t* buffer, int capacity);
// The string table's text only, whatever the language file says.
int LoadResourceText(int id, char16_t* buffer, int capacity);
// The text of `id`, cut to `capacity` - 1 characters.
std::u16string LoadText(int id, int capacity = 500);

// The text of `id` with its "%s" and "%d" places filled, in order, by
// `values` ("%%" is one "%"). Texts come from language files: they are never
// used as printf formats.
std::u16string LoadTextFilled(int id, std::initializer_list<std::u16string> values);

// Why `character` cannot be taken: the text of IDS_CHARACTER_NOT_SENT with the
// character, the device's code page and where that is set.
std::u16string CharacterNotSentText(std::u16string_view character);

// Message boxes whose caption is a text id (0 = no caption). Return the id of
// the button pressed (IDOK, IDYES, IDNO).
int MessageBoxById(WindowHandle owner, int textId, int captionId, unsigned flags);
int MessageBoxText(WindowHandle owner, const std::u16string& text, int captionId, unsigned flags);
// The text of `textId` with its "%s" replaced by `argument`: the text may be
// a translator's, so it never goes through a formatter.
int MessageBoxWithArgument(WindowHandle owner, int textId, std::u16string_view argument, int captionId, unsigned flags);

// Nestable wait cursor: only the outermost on/off pair changes the cursor.
void SetWaitCursor(bool on);
// Text of the progress window (0 = empty), when one exists.
void SetProgressText(int textId);
// Shows or hides the input panel.
void ShowInputPanel(bool show);
