// The record hash that names a questionnaire on the handheld, in the conduit
// and in the main PC's store.
#include "exchange/record_hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "exchange/template_writer.h"

namespace exchange {

namespace {

// Lays a questionnaire record out as one byte string and names it by the SHA-256 of that string,
// computed with OpenSSL. The layout is the identity: a change to any byte RecordBytes puts out
// changes the hashes, and they no longer match those made before. A Sha256 object carries one
// running digest, so Start, Add and FinishHex must come in that order and two digests cannot
// overlap on one object.
void AppendText(std::string& out, const std::string& text) {
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>((text.size() >> 8) & 0xFF);
  out += text;
}

}  // namespace

void RecordBytes(const ArrayRecord& r, std::string& out) {
  out.clear();
  AppendText(out, r.firstStored);
  AppendText(out, r.lastStored);
  AppendText(out, r.lastStoredAgain);
  for (const std::string& reserved : r.reserved) AppendText(out, reserved);
  out.append(reinterpret_cast<const char*>(r.answerBytes.data()), r.answerBytes.size());
  // Each entry is the question number, low byte first, then the text with its length: "ab" for
  // question 3 gives 03 00 02 00 61 62.
  for (const ArrayTextAnswer& t : r.textAnswers) {
    out += static_cast<char>(t.question & 0xFF);
    out += static_cast<char>(t.question >> 8);
    AppendText(out, t.text);
  }
  out += '\xFF';
  out += '\xFF';
}

struct Sha256::State {
  // Fetched once and kept, so that Start does not look the algorithm up for each digest.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::Start() { EVP_DigestInit_ex(state_->context, state_->md, nullptr); }

void Sha256::Add(const void* bytes, size_t size) { EVP_DigestUpdate(state_->context, bytes, size); }

void Sha256::FinishHex(char* hex) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context, digest, &size);
  static const char digits[] = "0123456789abcdef";
  // The bound of 32 bytes keeps the output within the 64 characters a caller provides.
  for (unsigned int i = 0; i < size && i < 32; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
}

void Sha256::Hex(const void* bytes, size_t size, char* hex) {
  Start();
  Add(bytes, size);
  FinishHex(hex);
}

std::string Sha256::Hex(const std::string& bytes) {
  std::string hex(64, '0');
  Hex(bytes.data(), bytes.size(), hex.data());
  return hex;
}

void RecordHash(Sha256& sha, const ArrayRecord& record, std::string& scratch, char* hex) {
  // RecordBytes clears the scratch first, so nothing of the previous record gets into this hash.
  RecordBytes(record, scratch);
  sha.Hex(scratch.data(), scratch.size(), hex);
}

std::string RecordHash(const ArrayRecord& record) {
  Sha256 sha;
  std::string bytes, hex(64, '0');
  RecordHash(sha, record, bytes, hex.data());
  return hex;
}

std::string TemplateVersionHash(const TemplateDefinition& definition) {
  std::string bytes;
  if (!PlainTemplateBytes(definition, bytes)) return std::string();
  return Sha256Hex(bytes);
}

bool FileSha256(const std::string& path, std::string& hex, int64_t& size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  Sha256 sha;
  sha.Start();
  std::vector<char> buffer(1 << 16);
  size = 0;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    sha.Add(buffer.data(), n);
    size += static_cast<int64_t>(n);
  }
  // fread gives 0 both at the end and on an error; only ferror tells them apart. On an error `hex`
  // stays untouched, while `size` holds the bytes read so far.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  hex.assign(64, '0');
  sha.FinishHex(hex.data());
  return true;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace exchange
