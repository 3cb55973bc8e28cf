// What the file writers share: texts checked against the field's 16-bit
// length, and a file at a host path that appears only when written completely.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "exchange/primitives.h"

namespace exchange {

// Writes a Text field; a text longer than a length field can say fails with a
// log line instead of being cut.
int WriteTextField(ExchangeStream& stream, const std::string& text, int line);
// Flushes the stream after a write that went `ok` so far: a buffered write
// may fail only now. False when either failed; a failure of the flush alone
// is logged, naming `line`.
bool FlushWritten(ExchangeStream& stream, bool ok, int line);
// Runs `write` on a new file beside `path` and, when every byte reached the
// disk, puts it in place of `path`. On any failure logs it, leaves `path` as
// it was and returns false.
bool WriteWholeFile(const std::string& path, const ExchangeLog& log, const std::function<bool(FILE*)>& write);

}  // namespace exchange
