// What the commands of qerndesk share: their command lines, the code page of
// the files, reading the input, and where the writers' messages go.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "exchange/primitives.h"

struct CommandLine {
  std::vector<std::string> inputs;            // the arguments that are not options
  std::map<std::string, std::string> values;  // "--version" -> "3"; "-o" -> the output
};

// Splits `argv` into inputs and the options of `valued` (each takes the next
// argument as its value; "--name=value" works too). False with `error` set for
// an unknown option, a missing value or an option given twice.
bool ParseCommandLine(int argc, char** argv, const std::vector<std::string>& valued, CommandLine& line,
                      std::string& error);
// --codepage, 1252 when absent; false for a code page the system cannot convert.
bool CodePageOption(const CommandLine& line, int& codePage, std::string& error);
// An integer option within [min, max]; `value` untouched when absent.
bool IntegerOption(const CommandLine& line, const std::string& name, long min, long max, long& value, bool& given,
                   std::string& error);
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);
// The log that sends the exchange readers' and writers' messages to stderr.
ExchangeLog StderrExchangeLog();
// Prints "qerndesk <command>: <message>" lines to stderr.
void PrintErrors(const char* command, const std::vector<std::string>& messages);
