// The Linux program's start: what it takes from the initial stack that the kernel leaves, for
// initial stacks written out here.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "platform/linux_i386/auxv.h"

namespace {

using linux_i386::AT_EXECFN;
using linux_i386::AT_NULL;
using linux_i386::AT_SYSINFO;
using linux_i386::read_initial_stack;

const uint32_t TRAP = 0x0804A000;  // the slow entry the program starts with
const uint32_t AT_PAGESZ = 6, AT_ENTRY = 9;

uint32_t address_of(const char* text) { return reinterpret_cast<uintptr_t>(text); }

// argc, the arguments and a null, the environment and a null, then the vector and AT_NULL.
std::vector<uint32_t> initial_stack(const std::vector<uint32_t>& arguments,
                                    const std::vector<uint32_t>& environment,
                                    const std::vector<uint32_t>& vector) {
  std::vector<uint32_t> stack = {static_cast<uint32_t>(arguments.size())};
  stack.insert(stack.end(), arguments.begin(), arguments.end());
  stack.push_back(0);
  stack.insert(stack.end(), environment.begin(), environment.end());
  stack.push_back(0);
  stack.insert(stack.end(), vector.begin(), vector.end());
  stack.push_back(AT_NULL);
  stack.push_back(0);
  return stack;
}

TEST(LinuxStart, TakesTheFastEntryAndTheNameFromTheAuxiliaryVector) {
  static const char name[] = "./divisione";
  static const char word[] = "x";
  const uint32_t vdso = 0xF7FC5560;
  struct Case {
    const char* what;
    std::vector<uint32_t> arguments, environment, vector;
    uint32_t entry;
    const char* start_name;
  } cases[] = {
      {"both given",
       {address_of(word)},
       {address_of(word), address_of(word)},
       {AT_PAGESZ, 4096, AT_SYSINFO, vdso, AT_EXECFN, address_of(name)},
       vdso,
       name},
      // a kernel without a 32-bit vDSO gives no AT_SYSINFO: the slow entry stays
      {"no fast entry",
       {address_of(word)},
       {},
       {AT_EXECFN, address_of(name), AT_ENTRY, 1},
       TRAP,
       name},
      // an entry of 0 is none: calling it would end the program at its first system call
      {"a fast entry of 0",
       {},
       {address_of(word)},
       {AT_SYSINFO, 0, AT_EXECFN, address_of(name)},
       TRAP,
       name},
      {"no name", {address_of(word)}, {}, {AT_SYSINFO, vdso}, vdso, nullptr},
      {"an empty vector", {}, {}, {}, TRAP, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> stack = initial_stack(c.arguments, c.environment, c.vector);
    uint32_t entry = TRAP;
    const char* start_name = word;
    read_initial_stack(stack.data(), &entry, &start_name);
    EXPECT_EQ(entry, c.entry) << c.what;
    EXPECT_EQ(start_name, c.start_name) << c.what;
  }
}

}  // namespace
