// docopen DOCUMENT: opens the document with the program associated with it.
#include "platform/ui/ui.h"
#include "tools/docopen/docopen.h"

int main(int argc, char** argv) {
  const std::u16string commandLine = CommandLineOf(argc, argv);
  // Qt takes its own options out of argv; the document was read before.
  InitUi(argc, argv);
  return OpenDocument(commandLine);
}
