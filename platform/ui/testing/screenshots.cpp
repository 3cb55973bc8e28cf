// The harness of the screenshot programs: their command line, a device of
// their own, and pictures that fail when a text is cut.
#include "platform/ui/testing/screenshots.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/device/testing/temp_folder.h"
#include "platform/ui/ui.h"

namespace screenshots {
namespace {
std::string outFolder;
int language = 0;
int failures = 0;
std::unique_ptr<ScopedTempFolder> root;
}  // namespace

int Start(int argc, char** argv, const std::string& devicePrefix) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [LANG]\n", argv[0]);
    return 2;
  }
  outFolder = argv[1];
  language = argc > 2 ? std::atoi(argv[2]) : 0;
  std::error_code made;
  std::filesystem::create_directories(outFolder, made);
  root = std::make_unique<ScopedTempFolder>(devicePrefix);
  // The device root is always overwritten, while a platform already chosen in the environment is
  // kept.
  setenv("QERN_DEVICE_ROOT", root->path().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return 0;
}

int Language() { return language; }

void Shot(const std::string& name) {
  PumpMessages();
  const std::string path = outFolder + "/" + name + ".png";
  if (SaveScreenshot(nullptr, path)) {
    std::printf("%s\n", path.c_str());
  } else {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ++failures;
  }
  // Every text on the screen must be readable in every language.
  for (const std::string& problem : TextFitProblems()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
    // One picture can count several times: unwritten and with two bad texts, it adds 3.
    ++failures;
  }
}

int Failures() { return failures; }

// The folder object is global, so without this it would last until the program's static objects
// are destroyed.
void Finish() { root.reset(); }

}  // namespace screenshots
