// The registry file in the REGEDIT4 format: keys and values read, changed
// and written back whole.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/registry/device_settings.h"
#include "platform/text/text.h"

namespace {

// Every program that reads the registry converts text through the device's
// own code page; the text layer asks for it the first time it needs it.
struct CodePageProviderInstaller {
  CodePageProviderInstaller() { SetAnsiCodePageProvider(&DeviceCodePage); }
} installer;

// A line of a section: a value, or a line this reader does not understand
// (a comment, a broken value), which is kept as it stands and written back.
struct Line {
  std::string name;
  RegValue value;
  std::string raw;
  bool understood = true;
};

struct Section {
  std::string name;  // as written
  std::vector<Line> lines;
};

struct Document {
  std::vector<std::string> preamble;  // lines before the first key, kept as they stand
  std::vector<Section> sections;
};

// A registry holds a few dozen values. A file far larger is damaged or not
// ours: reading it would take seconds and gigabytes at every start.
constexpr off_t MaxRegistryFileBytes = 1 << 20;

// Values and names holding these cannot be written in the quoted form: the
// file is read line by line.
bool NeedsHexForm(std::string_view s) {
  for (char c : s)
    if (c == '\n' || c == '\r' || c == '\0') return true;
  return false;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a quoted text starting at s[i] == '"'; i ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\\' && i < s.size()) {
      out.push_back(s[i++]);
    } else if (c == '"') {
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

bool ParseData(const std::string& text, RegValue& value) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '"') {
    size_t i = 0;
    std::string s;
    if (!ReadQuoted(t, i, s)) return false;
    value.type = REG_SZ;
    value.data.assign(s.begin(), s.end());
    return true;
  }
  if (t.rfind("dword:", 0) == 0) {
    std::string digits = t.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    value.type = REG_DWORD;
    value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (t.rfind("hex", 0) == 0) {
    size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    uint32_t type = REG_BINARY;
    std::string head = t.substr(3, colon - 3);
    if (!head.empty()) {
      // hex(N): N is a type of 1 to 8 hexadecimal digits.
      if (head.size() < 3 || head.size() > 10 || head.front() != '(' || head.back() != ')') return false;
      type = 0;
      for (size_t k = 1; k + 1 < head.size(); ++k) {
        int d = HexDigit(head[k]);
        if (d < 0) return false;
        type = type * 16 + static_cast<uint32_t>(d);
      }
    }
    value.type = type;
    value.data.clear();
    std::string bytes = t.substr(colon + 1);
    size_t i = 0;
    while (i < bytes.size()) {
      while (i < bytes.size() && (bytes[i] == ',' || bytes[i] == ' ' || bytes[i] == '\t')) ++i;
      if (i >= bytes.size()) break;
      if (i + 1 >= bytes.size()) return false;
      int hi = HexDigit(bytes[i]), lo = HexDigit(bytes[i + 1]);
      if (hi < 0 || lo < 0) return false;
      value.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
      i += 2;
    }
    // A text in the hex form carries its terminator.
    if (type == REG_SZ && !value.data.empty() && value.data.back() == 0) value.data.pop_back();
    return true;
  }
  return false;
}

// A value line whose data is a hex list: only such a line goes on after a
// trailing backslash (a comment or a text ending in one does not).
bool IsHexValueLine(const std::string& line) {
  size_t eq = line.find("=hex");
  return eq != std::string::npos && line.find(':', eq) != std::string::npos;
}

Document Parse(const std::string& content, const std::string& path) {
  Document doc;
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i <= content.size(); ++i) {
    if (i == content.size() || content[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A trailing backslash continues a hex list on the next line; a blank
      // line ends it (one is written after a kept line that ends in one).
      if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\\' && IsHexValueLine(lines.back()) &&
          !Trim(line).empty()) {
        lines.back().pop_back();
        lines.back() += Trim(line);
      } else {
        lines.push_back(line);
      }
      line.clear();
    } else {
      line.push_back(content[i]);
    }
  }
  Section* current = nullptr;
  bool header = true;
  auto keep = [&](const std::string& raw, bool comment) {
    if (!comment) DebugPrintf("Registry file %s: line not understood, kept as it is: %s\n", path.c_str(), raw.c_str());
    if (current)
      current->lines.push_back(Line{{}, {}, raw, false});
    else
      doc.preamble.push_back(raw);
  };
  for (const std::string& raw : lines) {
    std::string l = Trim(raw);
    if (l.empty()) continue;
    if (header && l == "REGEDIT4") {
      header = false;
      continue;
    }
    header = false;
    if (l[0] == ';') {
      keep(raw, true);
      continue;
    }
    if (l[0] == '[') {
      size_t end = l.rfind(']');
      if (end != std::string::npos && end > 1) {
        doc.sections.push_back(Section{l.substr(1, end - 1), {}});
        current = &doc.sections.back();
        continue;
      }
    }
    std::string name;
    size_t i = 0;
    RegValue value;
    bool ok = current != nullptr;
    if (ok && l[0] == '@') {
      i = 1;
    } else if (ok) {
      ok = ReadQuoted(l, i, name);
    }
    while (ok && i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    ok = ok && i < l.size() && l[i] == '=' && ParseData(l.substr(i + 1), value);
    if (!ok) {
      keep(raw, false);
      continue;
    }
    current->lines.push_back(Line{name, value, {}, true});
  }
  return doc;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Serialize(const Document& doc) {
  std::string out = "REGEDIT4\r\n";
  for (const std::string& raw : doc.preamble) out += raw + "\r\n";
  for (const Section& section : doc.sections) {
    out += "\r\n[" + section.name + "]\r\n";
    for (const Line& line : section.lines) {
      if (!line.understood) {
        out += line.raw + "\r\n";
        // A kept line that would run on into the next keeps to itself.
        if (!line.raw.empty() && line.raw.back() == '\\' && IsHexValueLine(line.raw)) out += "\r\n";
        continue;
      }
      const std::string& name = line.name;
      const RegValue& value = line.value;
      out += name.empty() ? std::string("@") : Quote(name);
      out += "=";
      char buffer[32];
      const std::string text(value.data.begin(), value.data.end());
      if (value.type == REG_SZ && !NeedsHexForm(text)) {
        out += Quote(text);
      } else if (value.type == REG_SZ) {
        // A line break in a text would end its line: the hex form, with the terminator.
        out += "hex(1):";
        for (unsigned char c : text) {
          std::snprintf(buffer, sizeof buffer, "%02x,", c);
          out += buffer;
        }
        out += "00";
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v =
            value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
        out += buffer;
      } else {
        if (value.type == REG_BINARY) {
          out += "hex:";
        } else {
          std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
          out += buffer;
        }
        for (size_t i = 0; i < value.data.size(); ++i) {
          std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", value.data[i]);
          out += buffer;
        }
      }
      out += "\r\n";
    }
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::string content;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return content;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return content;
}

// Parsed files, each kept until the file on disk changes: reading afresh on
// every query stays cheap.
struct CacheEntry {
  timespec mtime{};
  off_t size = -1;
  ino_t inode = 0;
  Document doc;
};
std::mutex cacheLock;
std::map<std::string, CacheEntry> cache;

bool TooLarge(const std::string& path, off_t size) {
  if (size <= MaxRegistryFileBytes) return false;
  DebugPrintf("Registry file %s is %lld bytes, more than the %lld a registry file may have: it is not read\n",
              path.c_str(), static_cast<long long>(size), static_cast<long long>(MaxRegistryFileBytes));
  return true;
}

}  // namespace

bool IsTooLargeToRead(const RegistryFile& file) {
  struct stat st;
  return ::stat(file.path().c_str(), &st) == 0 && st.st_size > MaxRegistryFileBytes;
}

namespace {

Document Load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Document{};
  std::lock_guard<std::mutex> guard(cacheLock);
  CacheEntry& entry = cache[path];
  if (entry.size == st.st_size && entry.inode == st.st_ino && entry.mtime.tv_sec == st.st_mtim.tv_sec &&
      entry.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return entry.doc;
  entry.doc = TooLarge(path, st.st_size) ? Document{} : Parse(ReadWhole(path), path);
  entry.mtime = st.st_mtim;
  entry.size = st.st_size;
  entry.inode = st.st_ino;
  return entry.doc;
}

Section* FindSection(Document& doc, std::string_view key) {
  for (Section& s : doc.sections)
    if (EqualNoCase(s.name, key)) return &s;
  return nullptr;
}

// A key exists when it has a section of its own or a subkey has one.
bool KeyExists(const Document& doc, std::string_view key) {
  for (const Section& s : doc.sections) {
    if (EqualNoCase(s.name, key)) return true;
    if (s.name.size() > key.size() && s.name[key.size()] == '\\' &&
        EqualNoCase(std::string_view(s.name).substr(0, key.size()), key))
      return true;
  }
  return false;
}

std::string NormalizeKey(std::string_view key) {
  std::string k = Trim(key);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (NeedsHexForm(k)) k.clear();  // a key name with a line break cannot be a section
  return k;
}

// Runs `change` on the current file under the lock and writes the result
// atomically. `change` returns false to leave the file as it is.
template <typename Change>
bool Modify(const std::string& path, Change change) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string lockPath = path + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return false;
  bool ok = false;
  struct stat st;
  if (::flock(lockFd, LOCK_EX) == 0) {
    // A file too large to read is left as it is rather than replaced.
    const bool tooLarge = ::stat(path.c_str(), &st) == 0 && TooLarge(path, st.st_size);
    Document doc = tooLarge ? Document{} : Parse(ReadWhole(path), path);
    bool write = true;
    if (tooLarge || !change(doc, write)) {
      ok = false;
    } else if (!write) {
      ok = true;
    } else {
      const std::string content = Serialize(doc);
      DurableFile out;
      std::string error;
      ok = out.Create(path, error, std::string(), 0644) == DurableFile::Status::Done &&
           out.Write(content.data(), content.size(), error) == DurableFile::Status::Done &&
           out.Commit(true, error) == DurableFile::Status::Done;
    }
    ::flock(lockFd, LOCK_UN);
  }
  ::close(lockFd);
  return ok;
}

}  // namespace

RegistryFile DeviceRegistry() { return RegistryFile(DeviceRootPath() + "/Windows/registry.reg"); }

RegistryFile DesktopRegistry() { return RegistryFile(DesktopRootPath() + "/registry.reg"); }

bool RegKey::Open(const RegistryFile& file, std::string_view keyPath) {
  open_ = false;
  std::string key = NormalizeKey(keyPath);
  if (key.empty() || !KeyExists(Load(file.path()), key)) return false;
  filePath_ = file.path();
  key_ = key;
  open_ = true;
  return true;
}

bool RegKey::OpenOrCreate(const RegistryFile& file, std::string_view keyPath, bool* existed) {
  open_ = false;
  std::string key = NormalizeKey(keyPath);
  if (key.empty()) return false;
  bool was = false;
  bool ok = Modify(file.path(), [&](Document& doc, bool& write) {
    was = KeyExists(doc, key);
    if (was) {
      write = false;
      return true;
    }
    doc.sections.push_back(Section{key, {}});
    return true;
  });
  if (!ok) return false;
  if (existed) *existed = was;
  filePath_ = file.path();
  key_ = key;
  open_ = true;
  return true;
}

bool RegKey::QueryValue(std::string_view name, RegValue& value) const {
  if (!open_) return false;
  Document doc = Load(filePath_);
  Section* section = FindSection(doc, key_);
  if (!section) return false;
  for (const Line& line : section->lines) {
    if (line.understood && EqualNoCase(line.name, name)) {
      value = line.value;
      return true;
    }
  }
  return false;
}

bool RegKey::QueryDword(std::string_view name, uint32_t& value) const {
  RegValue v;
  if (!QueryValue(name, v) || v.type != REG_DWORD || v.data.size() != 4) return false;
  value = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
  return true;
}

bool RegKey::QueryString(std::string_view name, std::string& utf8) const {
  RegValue v;
  if (!QueryValue(name, v) || v.type != REG_SZ) return false;
  utf8.assign(v.data.begin(), v.data.end());
  return true;
}

bool RegKey::SetValue(std::string_view name, const RegValue& value) {
  // A name has only the quoted form: one holding a line break cannot be written.
  if (!open_ || NeedsHexForm(name)) return false;
  return Modify(filePath_, [&](Document& doc, bool&) {
    Section* section = FindSection(doc, key_);
    if (!section) {
      doc.sections.push_back(Section{key_, {}});
      section = &doc.sections.back();
    }
    for (Line& line : section->lines) {
      if (line.understood && EqualNoCase(line.name, name)) {
        line.value = value;
        return true;
      }
    }
    section->lines.push_back(Line{std::string(name), value, {}, true});
    return true;
  });
}

bool RegKey::SetDword(std::string_view name, uint32_t value) {
  RegValue v;
  v.type = REG_DWORD;
  v.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
  return SetValue(name, v);
}

bool RegKey::SetString(std::string_view name, std::string_view utf8) {
  RegValue v;
  v.type = REG_SZ;
  v.data.assign(utf8.begin(), utf8.end());
  return SetValue(name, v);
}

bool RegKey::DeleteValue(std::string_view name) {
  if (!open_) return false;
  bool found = false;
  Modify(filePath_, [&](Document& doc, bool& write) {
    Section* section = FindSection(doc, key_);
    write = false;
    if (!section) return true;
    for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
      if (it->understood && EqualNoCase(it->name, name)) {
        section->lines.erase(it);
        found = write = true;
        break;
      }
    }
    return true;
  });
  return found;
}
