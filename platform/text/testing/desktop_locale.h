// Tests under the desktop locales of the languages QERN ships: the C
// library's locale of the process set as Qt sets it from the environment.
#pragma once

#include <clocale>
#include <string>

// German, Russian and Ukrainian desktops: all three write "," as decimal point.
inline const char* const DesktopLocales[] = {"de_DE.UTF-8", "ru_RU.UTF-8", "uk_UA.UTF-8"};

// Puts the process into `name` for the scope and back into "C" after it.
// Available() is false when the system has no such locale (generate it with
// localedef): the caller skips.
class ScopedDesktopLocale {
 public:
  explicit ScopedDesktopLocale(const char* name) : available_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~ScopedDesktopLocale() { std::setlocale(LC_ALL, "C"); }
  ScopedDesktopLocale(const ScopedDesktopLocale&) = delete;
  ScopedDesktopLocale& operator=(const ScopedDesktopLocale&) = delete;
  bool Available() const { return available_; }

 private:
  bool available_;
};
