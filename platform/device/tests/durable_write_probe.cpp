// One durable write as a program of its own, for a test to kill at any of
// its system calls: durable_write_probe TARGET BYTES replace|keep|fixed.
// "fixed" writes through the temporary ".<name>.tmp" (a name others look
// for). The bytes go in four writes, so that a kill can cut between them.
// Exit status: 0 written, 2 the name was taken, 3 the disk is full, 1 else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/device/durable_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: durable_write_probe TARGET BYTES replace|keep|fixed\n");
    return 1;
  }
  const std::string target = argv[1], mode = argv[3];
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  const std::string bytes(size, 'n');
  // Where the write begins, for the test to count system calls from.
  (void)::access("durable-write-begins", F_OK);
  const std::filesystem::path p(target);
  const std::string fixed = (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
  DurableFile out;
  std::string error;
  DurableFile::Status s = out.Create(target, error, mode == "fixed" ? fixed : std::string());
  for (size_t done = 0, part = (size + 3) / 4; s == DurableFile::Status::Done && done < size; done += part)
    s = out.Write(bytes.data() + done, std::min(part, size - done), error);
  if (s == DurableFile::Status::Done) s = out.Commit(mode != "keep", error);
  if (s != DurableFile::Status::Done) std::fprintf(stderr, "%s\n", error.c_str());
  switch (s) {
    case DurableFile::Status::Done: return 0;
    case DurableFile::Status::Exists: return 2;
    case DurableFile::Status::DiskFull: return 3;
    default: return 1;
  }
}
