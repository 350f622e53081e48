// The demangler against c++filt over real symbol tables: every function symbol of this test
// program (thousands of C++ names: the standard library's templates, GoogleTest's) and of the
// programs the presets build (ELF and PE), compared byte for byte.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/names/demangle.h"
#include "tests/support/reader_helpers.h"

namespace {

using reader_helpers::have;
using reader_helpers::output_of;

// The function symbols (code: T, t, W, w) that nm lists for a program; strip drops the
// underscore that 32-bit Windows puts before every C name, as the run-time's reader does.
std::set<std::string> function_symbols(const std::string& nm, const std::string& program,
                                       bool strip) {
  std::set<std::string> names;
  std::istringstream in(output_of("timeout 60 " + nm + " " + program + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name) || type.size() != 1 ||
        std::string("TtWw").find(type[0]) == std::string::npos)
      continue;
    if (strip && name.size() > 1 && name[0] == '_') name = name.substr(1);
    names.insert(name);
  }
  return names;
}

// What c++filt prints for each name, in one run; the list is written beside the test program
// under a name of its own (the plain and the sanitized one may run at once).
std::vector<std::string> cxxfilt(const std::vector<std::string>& names, const std::string& self) {
  std::string list = self + "_demangle_oracle.names";
  {
    std::ofstream out(list);
    for (const std::string& name : names) out << name << "\n";
  }
  std::istringstream in(output_of("timeout 120 c++filt < " + list));
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) texts.push_back(line);
  return texts;
}

std::string demangled(const std::string& name) {
  static char out[1 << 16];
  int32_t length = DEMANGLE(name.data(), static_cast<int32_t>(name.size()), out,
                            static_cast<int32_t>(sizeof out));
  return std::string(out, static_cast<size_t>(length));
}

std::string here() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// The programs the presets build beside this one, with the nm that reads each.
struct Built {
  const char* file;  // below build/
  bool pe;
};

const Built BUILT[] = {
    {"linux/divisione", false},
    {"linux-dwarf/tests/bodies/body_cxx_names", false},
    {"linux/tests/bodies/body_cxx_names", false},
    {"linux-clang/tests/bodies/body_cxx_names", false},
    {"linux/examples/media/media", false},
    {"windows/divisione.exe", true},
    {"windows-dwarf/tests/bodies/body_cxx_names.exe", true},
    {"windows/tests/bodies/body_cxx_names.exe", true},
};

TEST(DemangleOracle, PrintsEveryFunctionSymbolOfRealProgramsAsCxxfiltDoes) {
  if (!have("c++filt") || !have("nm")) GTEST_SKIP() << "no binutils";
  std::string self = here();
  ASSERT_FALSE(self.empty());
  std::set<std::string> all = function_symbols("nm", self, false);
  size_t own = all.size();
  std::string source = __FILE__;
  std::string build = source.substr(0, source.rfind("/tests/unit/")) + "/build/";
  size_t programs = 0;
  for (const Built& b : BUILT) {
    std::string file = build + b.file;
    if (access(file.c_str(), R_OK) != 0) continue;
    std::string nm = b.pe ? "i686-w64-mingw32-nm" : "nm";
    if (!have(nm)) continue;
    std::set<std::string> names = function_symbols(nm, file, b.pe);
    all.insert(names.begin(), names.end());
    ++programs;
  }
  std::vector<std::string> names(all.begin(), all.end());
  std::vector<std::string> texts = cxxfilt(names, self);
  ASSERT_EQ(texts.size(), names.size());

  size_t mangled = 0, agree = 0;
  std::map<std::string, std::vector<std::string>> differing;  // by kind
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.compare(0, 2, "_Z") == 0) ++mangled;
    std::string got = demangled(name);
    if (got == texts[i]) {
      ++agree;
      continue;
    }
    // the demangler deliberately prints a name longer than it reads as it is
    std::string kind = name.size() > static_cast<size_t>(DEMANGLE_MAX_NAME) && got == name
                           ? "longer than DEMANGLE_MAX_NAME, printed as it is"
                           : "differs";
    differing[kind].push_back(name + "\n    c++filt: " + texts[i] + "\n    ours:    " + got);
  }
  printf(
      "demangled %zu function symbols (%zu mangled) of this program (%zu) and %zu built "
      "programs: %zu agree with c++filt\n",
      names.size(), mangled, own, programs, agree);
  for (const auto& [kind, list] : differing) {
    printf("  %zu %s, the first: %s\n", list.size(), kind.c_str(), list.front().c_str());
  }
  EXPECT_GT(mangled, 5000u) << "the test program's own C++ symbols";
  EXPECT_EQ(differing.count("differs"), 0u);
  // the names the demangler leaves as they are must stay rare
  size_t long_names = differing.count("longer than DEMANGLE_MAX_NAME, printed as it is")
                          ? differing["longer than DEMANGLE_MAX_NAME, printed as it is"].size()
                          : 0;
  EXPECT_LE(long_names * 1000, names.size());
}

}  // namespace
