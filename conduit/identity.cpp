// Who hands a Palm user's arrays over: the conduit's device identity of that
// user (a random id and the number of the next hand-over), and the version
// hash of each template it wrote to the handheld. Both are files of ours in
// the user's folder, beside the hand-over record, each replaced atomically.
//   .qernpalm.device     "qernpalm device 1" / "id <32 hex>" / "next <n>"
//   .qernpalm.templates  "qernpalm templates 1" / "<list record id> <64 hex>" per template
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "conduit/conduit.h"

namespace {

constexpr char DEVICE_HEADER[] = "qernpalm device 1";
constexpr char TEMPLATES_HEADER[] = "qernpalm templates 1";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool IsHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Replaces `path` with `text`: temporary file, fsync, rename, folder fsync.
bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string folder = FolderOf(path);
  const std::string temporary = folder + TemporaryName(path.substr(folder.size()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogFileError("create", temporary, errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    LogFileError("write", path, error);
    return false;
  }
  return FsyncFolder(folder);
}

std::string RandomId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

}  // namespace

std::string DeviceIdentityPath(const std::string& fromPalmFolder) {
  return FolderOf(HandOverRecordPath(fromPalmFolder)) + DEVICE_IDENTITY_NAME;
}

std::string TemplateHashesPath(const std::string& userFolder) {
  std::string folder = userFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + TEMPLATE_HASHES_NAME;
}

bool ReadPalmIdentity(const std::string& path, PalmIdentity* identity) {
  std::ifstream in(path, std::ios::binary);
  std::string header, idWord, nextWord;
  if (in && std::getline(in, header) && header == DEVICE_HEADER && (in >> idWord >> identity->id) && idWord == "id" &&
      IsHex(identity->id, 32) && (in >> nextWord >> identity->nextSequence) && nextWord == "next" &&
      identity->nextSequence >= 1)
    return true;
  if (in.is_open()) ConduitLogPrintf("The device identity %s cannot be read: a new one is made", path.c_str());
  identity->id = RandomId();
  identity->nextSequence = 1;
  return WritePalmIdentity(path, *identity);
}

bool WritePalmIdentity(const std::string& path, const PalmIdentity& identity) {
  return ReplaceFile(path, std::string(DEVICE_HEADER) + "\nid " + identity.id + "\nnext " +
                               std::to_string(identity.nextSequence) + "\n");
}

std::map<uint32_t, std::string> ReadTemplateHashes(const std::string& path) {
  std::map<uint32_t, std::string> hashes;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != TEMPLATES_HEADER) return hashes;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t id = 0;
    std::string hash;
    if ((fields >> id >> hash) && IsHex(hash, 64)) hashes[id] = hash;
  }
  return hashes;
}

bool RecordTemplateHash(const std::string& path, uint32_t listRecordId, const std::string& hash) {
  std::map<uint32_t, std::string> hashes = ReadTemplateHashes(path);
  hashes[listRecordId] = hash;
  std::string text = std::string(TEMPLATES_HEADER) + "\n";
  for (const auto& [id, h] : hashes) text += std::to_string(id) + " " + h + "\n";
  return ReplaceFile(path, text);
}
