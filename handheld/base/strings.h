// The string table of QERN: text id -> English text. The language file may
// translate any of them (see LoadText); this table is the fallback.
#pragma once

#include <vector>

// The text of `id`, or null when the table has none.
const char16_t* ResourceString(int id);
// Every id of the table, ascending.
std::vector<int> ResourceStringIds();
