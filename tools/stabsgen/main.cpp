// stabsgen: rewrites a compiler's DWARF line directives into stabs; as a compiler launcher it
// compiles to assembly, rewrites it and assembles the result with binutils as.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stabsgen.h"

extern char** environ;

namespace {

const char USAGE[] =
    "usage: stabsgen [--source NAME] [--symbol-prefix P] INPUT.s OUTPUT.s\n"
    "       stabsgen --compile [--dwarf-object] [--source NAME] [--symbol-prefix P] --\n"
    "                COMPILER ARGS... -o OBJECT ... -c SOURCE\n"
    "       stabsgen --link-twin -- LINKER ARGS... -o PROGRAM ...\n"
    "The second form runs a compile command that ends in its source, as CMake writes it: it\n"
    "compiles to OBJECT.dwarf.s (-S), rewrites that into OBJECT.stabs.s and assembles it;\n"
    "with --dwarf-object it also assembles OBJECT.dwarf.s into OBJECT.dwarf.o, for checks,\n"
    "with the code that the stabs add (the ends of sections) so that both have one layout.\n"
    "The third form runs a link command, then links PROGRAM.dwarf from the DWARF objects.\n";

bool read_file(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return static_cast<bool>(file);
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file.flush());
}

// Rewrites INPUT into OUTPUT; with DWARF_OUTPUT, also writes there the input with the code
// that the rewriting adds, for a DWARF object of the same layout.
bool rewrite_file(const std::string& input, const std::string& output,
                  const stabsgen::Options& options, const std::string& dwarf_output = "") {
  std::string assembly;
  if (!read_file(input, assembly)) {
    std::fprintf(stderr, "stabsgen: cannot read %s\n", input.c_str());
    return false;
  }
  const stabsgen::Result result = stabsgen::rewrite(assembly, options);
  if (!result.ok) {
    std::fprintf(stderr, "stabsgen: %s: %s\n", input.c_str(), result.error.c_str());
    return false;
  }
  if (!result.note.empty()) std::fprintf(stderr, "stabsgen: note: %s\n", result.note.c_str());
  for (const std::string& path : {output, dwarf_output}) {
    if (path.empty()) continue;
    if (!write_file(path, path == output ? result.assembly : result.dwarf_assembly)) {
      std::fprintf(stderr, "stabsgen: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

// Gives true when the command ran and ended with exit code 0.
bool run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "stabsgen: cannot run %s\n", argv[0]);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> append(std::vector<std::string> command,
                                const std::vector<std::string>& args) {
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// What of a compile command the assembler still needs: the target, the assembler and its options.
bool for_assembler(const std::vector<std::string>& args, size_t& i) {
  static const char* const PREFIXES[] = {"-m",
                                         "--target=",
                                         "-Wa,",
                                         "-B",
                                         "--sysroot=",
                                         "-fintegrated-as",
                                         "-fno-integrated-as",
                                         "-no-integrated-as"};
  static const char* const WITH_VALUE[] = {"-target", "-Xassembler", "-B", "--sysroot"};
  for (const char* option : WITH_VALUE)
    if (args[i] == option) return ++i < args.size();
  for (const char* prefix : PREFIXES)
    if (args[i].compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

// Runs COMMAND (compiler, options, -o OBJECT, -c, SOURCE last) in three steps.
int compile(const std::vector<std::string>& command, stabsgen::Options options, bool dwarf_object) {
  std::string object;
  bool compiles = false;
  for (size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] == "-o") object = command[i + 1];
    compiles = compiles || command[i] == "-c";
  }
  const std::string& source = command.back();
  if (!compiles || object.empty() || source[0] == '-') {
    std::fprintf(stderr, "stabsgen: the command needs -c, -o OBJECT, and its source last\n");
    return 2;
  }
  if (options.source.empty()) options.source = source;
  const std::string dwarf = object + ".dwarf.s", stabs = object + ".stabs.s";

  std::vector<std::string> to_assembly = command;  // -S instead of -c, into the .dwarf.s
  for (size_t i = 0; i + 1 < to_assembly.size(); ++i) {
    if (to_assembly[i] == "-c") to_assembly[i] = "-S";
    if (to_assembly[i] == "-o") to_assembly[++i] = dwarf;
  }
  if (!run(to_assembly)) return 1;
  // The DWARF assembly gets the code that the stabs one gains, in place.
  if (!rewrite_file(dwarf, stabs, options, dwarf_object ? dwarf : "")) return 1;

  // Not the compile's other options: -g would make the driver ask as for DWARF of its own,
  // -MD would write the dependency file again, for the assembly.
  std::vector<std::string> to_object = {command[0]};
  for (size_t i = 1; i + 1 < command.size(); ++i) {
    const size_t first = i;
    if (for_assembler(command, i))
      to_object.insert(to_object.end(), command.begin() + first, command.begin() + i + 1);
  }
  to_object.insert(to_object.end(), {"-c", "-x", "assembler", "-o"});
  if (dwarf_object && !run(append(to_object, {object + ".dwarf.o", dwarf}))) return 1;
  return run(append(to_object, {object, stabs})) ? 0 : 1;
}

// Runs the link command COMMAND, then once more with every object that has a DWARF object
// beside it (OBJECT.dwarf.o) replaced by that, into OUTPUT.dwarf: the same program with the
// compiler's DWARF, for addr2line.
int link_twin(const std::vector<std::string>& command) {
  if (!run(command)) return 1;
  std::vector<std::string> twin = command;
  bool output = false;
  for (size_t i = 1; i < twin.size(); ++i) {
    if (twin[i] == "-o" && i + 1 < twin.size()) {
      twin[++i] += ".dwarf";
      output = true;
    } else if (std::ifstream(twin[i] + ".dwarf.o")) {
      twin[i] += ".dwarf.o";
    }
  }
  if (!output) {
    std::fprintf(stderr, "stabsgen: the link command names no output (-o)\n");
    return 2;
  }
  return run(twin) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  stabsgen::Options options;
  bool compiling = false, dwarf_object = false;
  size_t i = 0;
  for (; i < args.size() && args[i].compare(0, 2, "--") == 0; ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (args[i] == "--link-twin" && i + 1 < args.size() && args[i + 1] == "--") {
      return link_twin(std::vector<std::string>(args.begin() + i + 2, args.end()));
    } else if (args[i] == "--compile") {
      compiling = true;
    } else if (args[i] == "--dwarf-object") {
      dwarf_object = true;
    } else if ((args[i] == "--source" || args[i] == "--symbol-prefix") && i + 1 < args.size()) {
      (args[i] == "--source" ? options.source : options.symbol_prefix) = args[i + 1];
      ++i;
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  const std::vector<std::string> rest(args.begin() + i, args.end());
  if (compiling && !rest.empty()) return compile(rest, options, dwarf_object);
  if (!compiling && rest.size() == 2) return rewrite_file(rest[0], rest[1], options) ? 0 : 1;
  std::fputs(USAGE, stderr);
  return 2;
}
