// docopen DOCUMENT: opens the document with the program associated with it.
#include "platform/host/guarded_main.h"
#include "platform/ui/ui.h"
#include "tools/docopen/docopen.h"

int main(int argc, char** argv) {
  return RunGuarded("docopen", [&] {
    const std::u16string commandLine = CommandLineOf(argc, argv);
    // Qt takes its own options out of argv; the document was read before.
    InitUi(argc, argv);
    return OpenDocument(commandLine);
  });
}
