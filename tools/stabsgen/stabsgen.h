// The rewriting of a compiler's assembly made with -g: its DWARF line information becomes
// stabs (N_SO, N_FUN, N_SLINE, N_SOL) that the GNU assembler writes into ".stab".
#pragma once

#include <string>

namespace stabsgen {

struct Options {
  std::string source;         // the file the N_SO entry names, directory dropped; empty: from .file
  std::string symbol_prefix;  // what the target puts before C names: "_" on 32-bit Windows
};

struct Result {
  bool ok = false;
  std::string assembly;        // the rewritten assembly, when ok
  std::string dwarf_assembly;  // the input with the code the rewriting adds: the same layout
  std::string note;            // what the stabs leave out (lines above 65,535), or ""
  std::string error;           // why not, otherwise
};

// Gives the assembly with stabs in place of its .file/.loc line directives, without its DWARF
// sections and without CFI bound for ".debug_frame"; every other line passes unchanged.
Result rewrite(const std::string& assembly, const Options& options);

}  // namespace stabsgen
