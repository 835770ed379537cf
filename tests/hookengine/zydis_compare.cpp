// Compares insn-length with Zydis on the functions listed in the exception
// directory (.pdata) of x86-64 PE files.
//
//   zydis_compare INSN_LENGTH WORKDIR MAX_FUNCTIONS_PER_FILE PE_FILE_OR_DIR...
//
// Functions are taken evenly spread over each file's .pdata, at most
// MAX_FUNCTIONS_PER_FILE per file.  A function is compared up to the first
// byte its code refers to as data (jump tables sit after the code) or up to
// the first instruction Zydis cannot decode.  Exit status 0 when every
// compared instruction has the same length.
#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Region {
  std::string path;
  uint64_t file_offset;
  uint32_t rva;
  uint32_t length;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

struct Section {
  uint32_t va, vsize, raw, rawsize;
};

template <typename T>
bool ReadAt(const std::vector<uint8_t>& f, size_t off, T* v) {
  if (off + sizeof(T) > f.size()) return false;
  std::memcpy(v, f.data() + off, sizeof(T));
  return true;
}

bool RvaToOffset(const std::vector<Section>& secs, uint32_t rva, uint32_t len, uint64_t* off) {
  for (const Section& s : secs) {
    if (rva >= s.va && rva - s.va < s.rawsize && rva - s.va < std::max(s.vsize, s.rawsize)) {
      if (uint64_t{rva - s.va} + len > s.rawsize) return false;
      *off = s.raw + (rva - s.va);
      return true;
    }
  }
  return false;
}

// Lists the .pdata functions of a PE32+ image.
void CollectFunctions(const std::string& path, size_t max_functions, std::vector<Region>* out) {
  const std::vector<uint8_t> f = ReadFile(path);
  uint32_t pe = 0, sig = 0;
  uint16_t machine = 0, nsec = 0, optsize = 0, magic = 0;
  if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z' || !ReadAt(f, 0x3C, &pe)) return;
  if (!ReadAt(f, pe, &sig) || sig != 0x4550) return;
  ReadAt(f, pe + 4, &machine);
  ReadAt(f, pe + 6, &nsec);
  ReadAt(f, pe + 20, &optsize);
  const size_t opt = pe + 24;
  if (machine != 0x8664 || !ReadAt(f, opt, &magic) || magic != 0x20B) return;
  uint32_t ndirs = 0, exc_rva = 0, exc_size = 0;
  ReadAt(f, opt + 108, &ndirs);
  if (ndirs <= 3) return;
  ReadAt(f, opt + 112 + 3 * 8, &exc_rva);
  ReadAt(f, opt + 112 + 3 * 8 + 4, &exc_size);
  std::vector<Section> secs;
  for (size_t i = 0, sh = opt + optsize; i < nsec; ++i, sh += 40) {
    Section s{};
    ReadAt(f, sh + 12, &s.va);
    ReadAt(f, sh + 8, &s.vsize);
    ReadAt(f, sh + 20, &s.raw);
    ReadAt(f, sh + 16, &s.rawsize);
    secs.push_back(s);
  }
  uint64_t exc_off = 0;
  if (exc_size < 12 || !RvaToOffset(secs, exc_rva, exc_size, &exc_off)) return;
  const size_t count = exc_size / 12;
  const size_t step = count > max_functions ? count / max_functions : 1;
  for (size_t i = 0; i < count; i += step) {
    uint32_t begin = 0, end = 0;
    ReadAt(f, exc_off + i * 12, &begin);
    ReadAt(f, exc_off + i * 12 + 4, &end);
    uint64_t off = 0;
    if (end <= begin || end - begin > 1 << 20) continue;
    if (!RvaToOffset(secs, begin, end - begin, &off)) continue;
    out->push_back(Region{path, off, begin, end - begin});
  }
}

// Number of leading instructions Zydis decodes before the function's code
// reaches data or undecodable bytes; their lengths go to `lengths`.
void ReferenceLengths(const ZydisDecoder& dec, const uint8_t* code, const Region& r,
                      std::vector<unsigned>* lengths) {
  lengths->clear();
  uint64_t cutoff = r.length;
  uint64_t pos = 0;
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  while (pos < cutoff) {
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&dec, code + pos, r.length - pos, &insn, ops))) break;
    for (unsigned i = 0; i < insn.operand_count; ++i) {
      if (ops[i].type != ZYDIS_OPERAND_TYPE_MEMORY || ops[i].mem.base != ZYDIS_REGISTER_RIP) continue;
      ZyanU64 abs = 0;
      if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn, &ops[i], r.rva + pos, &abs))) continue;
      if (abs > r.rva + pos && abs < uint64_t{r.rva} + r.length) cutoff = std::min<uint64_t>(cutoff, abs - r.rva);
    }
    if (pos + insn.length > cutoff) break;
    lengths->push_back(insn.length);
    pos += insn.length;
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zydis_compare INSN_LENGTH WORKDIR MAX_FUNCTIONS_PER_FILE PE...\n");
    return 2;
  }
  const std::string tool = argv[1];
  const fs::path work = argv[2];
  const size_t per_file = std::strtoul(argv[3], nullptr, 10);
  std::vector<std::string> files;
  for (int i = 4; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::directory_iterator(argv[i])) {
        if (e.is_regular_file() && e.path().string().find_first_of(" \t") == std::string::npos) {
          files.push_back(e.path().string());
        }
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Region> regions;
  for (const std::string& f : files) CollectFunctions(f, per_file, &regions);
  if (regions.empty()) {
    std::fprintf(stderr, "no functions found\n");
    return 1;
  }

  fs::create_directories(work);
  const fs::path list = work / "regions.txt";
  const fs::path result = work / "lengths.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (const Region& r : regions) out << r.path << ' ' << r.file_offset << ' ' << r.length << '\n';
  }
  const std::string cmd = "'" + tool + "' --batch '" + list.string() + "' > '" + result.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "insn-length failed\n");
    return 1;
  }

  ZydisDecoder dec;
  ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  std::ifstream lines(result);
  std::string line, cached_path;
  std::vector<uint8_t> file;
  std::vector<unsigned> ref;
  uint64_t compared = 0, agreed = 0, bytes = 0;
  size_t shown = 0;
  for (const Region& r : regions) {
    if (!std::getline(lines, line)) {
      std::fprintf(stderr, "insn-length printed fewer lines than regions\n");
      return 1;
    }
    if (r.path != cached_path) {
      file = ReadFile(r.path);
      cached_path = r.path;
    }
    const uint8_t* code = file.data() + r.file_offset;
    ReferenceLengths(dec, code, r, &ref);
    std::istringstream ours(line);
    uint64_t pos = 0;
    for (unsigned expected : ref) {
      unsigned got = 0;
      if (!(ours >> got)) got = 0;
      ++compared;
      bytes += expected;
      if (got == expected) {
        ++agreed;
        pos += expected;
        continue;
      }
      if (shown++ < 40) {
        std::printf("MISMATCH %s rva 0x%x+0x%llx: zydis %u, insn-length %u: %s\n", r.path.c_str(), r.rva,
                    static_cast<unsigned long long>(pos), expected, got,
                    Hex(code + pos, std::min<uint64_t>(15, r.length - pos)).c_str());
      }
      break;  // the rest of the region is out of step
    }
  }
  std::printf("files %zu, functions %zu, instructions compared %llu (%llu bytes), agreeing %llu (%.4f%%)\n",
              files.size(), regions.size(), static_cast<unsigned long long>(compared),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(agreed),
              compared ? 100.0 * static_cast<double>(agreed) / static_cast<double>(compared) : 0.0);
  return agreed == compared && compared > 0 ? 0 : 1;
}
