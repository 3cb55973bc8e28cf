#include "exchange/writer_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "exchange/primitives.h"

namespace exchange {

int WriteTextField(ExchangeStream& stream, const std::string& text, int line) {
  if (text.size() > 0xFFFF) {
    stream.log().Printf("Line %d: Text of %d bytes does not fit a text field", line, static_cast<int>(text.size()));
    return -1;
  }
  // A text with a zero byte inside would be cut by the terminated-text primitive.
  if (text.find('\0') != std::string::npos) {
    stream.log().Printf("Line %d: Text holds a zero byte", line);
    return -1;
  }
  return WriteText(stream, text, line);
}

bool FlushWritten(ExchangeStream& stream, bool ok, int line) {
  if (std::fflush(stream.file()) != 0 || std::ferror(stream.file())) {
    if (ok) stream.log().Printf("Line %d: Cannot write file", line);
    return false;
  }
  return ok;
}

bool WriteWholeFile(const std::string& path, const ExchangeLog& log, const std::function<bool(FILE*)>& write) {
  // Written beside the target and put in its place only when complete, so a
  // failed write leaves whatever was there before and no half file.
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!stream) {
    log.Printf("Cannot create file '%s': %s", path.c_str(), std::strerror(errno));
    if (fd >= 0) {
      close(fd);
      unlink(name.data());
    }
    return false;
  }
  bool ok = write(stream);
  // Buffered data reaches the disk only now: a full disk shows here.
  if (ok && (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0)) {
    log.Printf("Cannot write file '%s': %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (std::fclose(stream) != 0 && ok) {
    log.Printf("Cannot write file '%s': %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  // mkstemp makes the file private; an exchange file is an ordinary one.
  if (ok) {
    mode_t mask = umask(0);
    umask(mask);
    chmod(name.data(), 0666 & ~mask);
  }
  if (ok && std::rename(name.data(), path.c_str()) != 0) {
    log.Printf("Cannot write file '%s': %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(name.data());
  return ok;
}

}  // namespace exchange
