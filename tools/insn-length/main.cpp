// insn-length --batch LISTFILE
//
// For every line "PATH OFFSET LENGTH" of LISTFILE prints the lengths of the
// instructions decoded linearly from that file region in 64-bit mode, a 0
// last when an instruction cannot be decoded within the region.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "x86_decoder.h"

namespace {

bool ReadRegion(const std::string& path, unsigned long long offset, size_t length,
                std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->resize(length);
  const bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                  std::fread(bytes->data(), 1, length, f) == length;
  std::fclose(f);
  return ok;
}

void PrintLengths(const std::vector<uint8_t>& bytes, std::string* line) {
  size_t pos = 0;
  char number[8];
  while (pos < bytes.size()) {
    hookengine::Insn insn;
    const bool ok = hookengine::DecodeInsn(bytes.data() + pos, bytes.size() - pos, &insn);
    if (!line->empty()) line->push_back(' ');
    if (!ok) {
      line->push_back('0');
      return;
    }
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(insn.length));
    line->append(number);
    pos += insn.length;
  }
}

int RunBatch(const char* list_path) {
  FILE* list = std::fopen(list_path, "r");
  if (list == nullptr) {
    std::fprintf(stderr, "insn-length: cannot open %s\n", list_path);
    return 0;
  }
  std::vector<char> text(8192);
  std::vector<uint8_t> bytes;
  std::string out;
  while (std::fgets(text.data(), static_cast<int>(text.size()), list) != nullptr) {
    char path[4096];
    unsigned long long offset = 0, length = 0;
    out.clear();
    if (std::sscanf(text.data(), "%4095s %llu %llu", path, &offset, &length) != 3 || length == 0 ||
        !ReadRegion(path, offset, static_cast<size_t>(length), &bytes)) {
      std::fprintf(stderr, "insn-length: bad region line: %s", text.data());
      out = "0";
    } else {
      PrintLengths(bytes, &out);
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fclose(list);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--batch") != 0) {
    std::fprintf(stderr, "usage: insn-length --batch LISTFILE\n");
    return 2;
  }
  return RunBatch(argv[2]);
}
