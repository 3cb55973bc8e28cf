// Who hands a Palm user's arrays over: the conduit's device identity of that
// user (a random id and the number of the next hand-over), and the version
// hash of each template it wrote to the handheld. Both are files of ours in
// the user's folder, beside the hand-over record, each replaced atomically.
//   .qernpalm.device     "qernpalm device 1" / "id <32 hex>" / "next <n>"
//   .qernpalm.templates  "qernpalm templates 1" / "<list record id> <64 hex>" per template
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "conduit/conduit.h"
#include "platform/device/device.h"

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
  identity->id = NewRandomId();
  identity->nextSequence = 1;
  return WritePalmIdentity(path, *identity);
}

bool WritePalmIdentity(const std::string& path, const PalmIdentity& identity) {
  return ReplaceFileWithText(path, std::string(DEVICE_HEADER) + "\nid " + identity.id + "\nnext " +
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
  return ReplaceFileWithText(path, text);
}
