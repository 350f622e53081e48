// The stabs rewriting: DWARF line directives (.file N, .loc) become N_SO, N_FUN, N_SLINE and
// N_SOL directives; DWARF sections and CFI bound for ".debug_frame" are dropped.
#include "stabsgen.h"

#include <cctype>
#include <map>
#include <vector>

#include "asmtext.h"

namespace stabsgen {
namespace {

enum StabType { N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80, N_SOL = 0x84 };

// Local on ELF and on COFF alike; an input that already uses the prefix is refused.
const std::string LABEL_PREFIX = ".Lstabs_";

// The language code of an N_SO entry, by the source file's extension.
struct Language {
  const char* extension;
  int code;
};
const Language LANGUAGES[] = {{".c", 2},   {".cpp", 4}, {".cc", 4}, {".cxx", 4},
                              {".c++", 4}, {".C", 4},   {".s", 1},  {".S", 1}};

// Directives that write nothing into the current section: they stay even among DWARF data.
const char* const ANYWHERE[] = {".ident",     ".globl",    ".global", ".weak",  ".hidden",
                                ".protected", ".internal", ".local",  ".type",  ".def",
                                ".scl",       ".endef",    ".comm",   ".lcomm", ".symver"};

bool kept_anywhere(const Statement& statement) {
  for (const char* op : ANYWHERE)
    if (statement.op == op) return statement.labels.empty();
  return statement.op == ".file" && !statement.args.empty() && statement.args[0] == '"';
}

struct Section {
  std::string name;    // ".text", ".debug_info", ...
  std::string select;  // a directive that selects it again
  std::string key;     // the name, and the group of a COMDAT section: what tells sections apart
};

bool is_debug(const Section& section) {
  return starts_with(section.name, ".debug") || starts_with(section.name, ".zdebug");
}

// The assembler's section state, as the section directives change it.
struct Sections {
  Section current{".text", "\t.text", ".text"};
  Section previous = current;
  std::vector<std::pair<Section, Section>> stack;

  void select(const Section& section) {
    previous = current;
    current = section;
  }

  // Gives false when STATEMENT is no section directive.
  bool apply(const Statement& statement) {
    const std::string& op = statement.op;
    if (op == ".text" || op == ".data" || op == ".bss") {
      select({op, "\t" + statement.text, op});
    } else if (op == ".section" || op == ".pushsection") {
      if (op == ".pushsection") stack.emplace_back(current, previous);
      const std::vector<std::string> parts = fields(statement.args);
      std::string name = parts.empty() ? "" : unquoted(parts[0]);
      name = name.substr(0, name.find_first_of(" \t"));
      // ELF: .section NAME,"FLAGS",@TYPE,GROUP[,comdat]; a G among the flags names a group
      const bool grouped = parts.size() >= 4 && unquoted(parts[1]).find('G') != std::string::npos;
      select({name, "\t.section\t" + statement.args, grouped ? name + "," + parts[3] : name});
    } else if (op == ".popsection") {
      if (stack.empty()) return true;
      current = stack.back().first;
      previous = stack.back().second;
      stack.pop_back();
    } else if (op == ".previous") {
      std::swap(current, previous);
    } else {
      return false;
    }
    return true;
  }
};

struct Symbol {
  bool function = false;
  bool global = false;
};

// What the whole input declares, gathered before the rewriting: symbols, the file table, the
// source's name and the destination of the CFI.
struct Declarations {
  std::map<std::string, Symbol> symbols;
  std::map<long, std::string> files;  // .file number: path
  std::string object_file;            // the name of the unnumbered .file directive
  bool drop_cfi = false;              // the CFI would go to ".debug_frame" alone
  bool cfi_to_eh_frame_only = false;  // it would go to ".eh_frame" and ".debug_frame"
};

// Reads `.file N "name"` or `.file N "directory" "name" [md5 ...]` into the file table.
bool read_file_entry(const std::string& args, Declarations& declared) {
  const size_t blank = args.find_first_of(" \t");
  long number = 0;
  if (blank == std::string::npos || !read_number(args.substr(0, blank), number)) return false;
  std::string strings[2], tail = trim(args.substr(blank));
  int count = 0;
  while (count < 2 && !tail.empty() && tail[0] == '"') {
    size_t pos = 0;
    if (!read_string(tail, pos, strings[count++])) return false;
    tail = trim(tail.substr(pos));
  }
  if (count == 0) return false;
  std::string path = strings[count - 1];
  if (count == 2 && !strings[0].empty() && !starts_with(path, "/")) path = strings[0] + "/" + path;
  declared.files[number] = path;
  return true;
}

std::string declare(const std::vector<Line>& lines, Declarations& declared) {
  std::string coff_name;  // the symbol of an open .def ... .endef block
  long coff_class = 0, coff_type = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(LABEL_PREFIX) != std::string::npos)
      return "line " + std::to_string(i + 1) + ": already uses labels " + LABEL_PREFIX + "...";
    for (const Statement& statement : lines[i].statements) {
      const std::string& op = statement.op;
      const std::vector<std::string> args = fields(statement.args);
      if (op == ".stabs" || op == ".stabn" || op == ".stabd") {
        return "line " + std::to_string(i + 1) + ": already holds stabs";
      } else if (op == ".file") {
        if (!statement.args.empty() && statement.args[0] == '"') {
          declared.object_file = unquoted(statement.args);
        } else if (!read_file_entry(statement.args, declared)) {
          return "line " + std::to_string(i + 1) + ": cannot read " + statement.text;
        }
      } else if (op == ".globl" || op == ".global" || op == ".weak") {
        for (const std::string& name : args) declared.symbols[name].global = true;
      } else if (op == ".def" && !args.empty()) {
        coff_name = args[0];
        coff_class = coff_type = 0;
      } else if (op == ".scl" && !coff_name.empty() && !args.empty()) {
        read_number(args[0], coff_class);
      } else if (op == ".type" && !coff_name.empty() && !args.empty()) {
        read_number(args[0], coff_type);
      } else if (op == ".endef" && !coff_name.empty()) {
        Symbol& symbol = declared.symbols[coff_name];
        symbol.function = symbol.function || ((coff_type >> 4) & 3) == 2;       // DT_FCN
        symbol.global = symbol.global || coff_class == 2 || coff_class == 105;  // C_EXT, weak
        coff_name.clear();
      } else if (op == ".type" && args.size() >= 2) {
        if (args[1].find("function") != std::string::npos || args[1] == "STT_FUNC")
          declared.symbols[args[0]].function = true;
      } else if (op == ".cfi_sections") {
        bool eh_frame = false, debug_frame = false;
        for (const std::string& name : args) {
          eh_frame = eh_frame || name == ".eh_frame";
          debug_frame = debug_frame || name == ".debug_frame";
        }
        declared.drop_cfi = debug_frame && !eh_frame;
        declared.cfi_to_eh_frame_only = debug_frame && eh_frame;
      }
    }
  }
  return "";
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The suffixes GCC gives the parts and clones of a function, each followed by the end of the
// name, a dot or a number.
const char* const CLONE_SUFFIXES[] = {".cold",       ".part.",     ".isra.",
                                      ".constprop.", ".lto_priv.", ".localalias"};

// Gives where NAME's first clone suffix begins, or its length.
size_t clone_suffix(const std::string& name) {
  size_t first = name.size();
  for (const char* suffix : CLONE_SUFFIXES) {
    const size_t at = name.find(suffix, 1);
    if (at == std::string::npos) continue;
    const size_t after = at + std::string(suffix).size();
    const bool ends = after == name.size() || name[after - 1] == '.' || name[after] == '.' ||
                      std::isdigit(static_cast<unsigned char>(name[after]));
    if (ends && at < first) first = at;
  }
  return first;
}

int language_of(const std::string& source) {
  for (const Language& language : LANGUAGES) {
    const std::string extension = language.extension;
    if (source.size() > extension.size() &&
        source.compare(source.size() - extension.size(), extension.size(), extension) == 0)
      return language.code;
  }
  return 0;
}

std::string stab(const std::string& text, int type, long desc, const std::string& value) {
  return "\t.stabs\t" + quoted(text) + "," + std::to_string(type) + ",0," + std::to_string(desc) +
         "," + value;
}

// The rewriting proper: one pass over the lines. Labels go where the code is; the stab entries
// are written at the end, when the functions, their lines and their sections are known.
//
// The functions of each code section get a run of entries of their own, which opens with an
// N_SO entry at its first function and closes at the section's end: the linker puts sections
// where it likes (COMDAT copies sorted by name on PE, cold and startup code first on ELF), and
// the program's lookup takes, of every run, the last entries at or below the address. A run
// other than .text's is closed so that neither the next section nor a discarded copy can be
// mistaken for it (see write_section_run).
class Writer {
 public:
  Writer(const Declarations& declared, const std::string& source, const Options& options)
      : declared_(declared), source_(source), options_(options) {}

  // Gives an error, or "" when the output is complete.
  std::string run(const std::vector<Line>& lines);
  const std::vector<std::string>& output() const { return out_; }
  // What the end of the output adds to the code: the same for the DWARF object, so that its
  // code stays the stabs object's byte for byte.
  const std::string& padding() const { return padding_; }
  const std::string& note() const { return note_; }

 private:
  struct LineEntry {
    std::string file;
    long line;          // 0: a line that a stab entry cannot hold
    std::string label;  // where its code starts
  };
  struct Function {
    std::string label;   // its symbol
    std::string anchor;  // what its N_FUN entry gives and its line entries count from
    std::string name;    // as its N_FUN entry gives it: "main:F1"
    std::vector<LineEntry> lines;
  };
  struct Run {
    Section section;
    std::vector<size_t> functions;  // in the order of their code in the section
  };
  struct Loc {
    bool pending = false;
    long file = 0, line = 0;
  };

  // Each gives true when what it wrote differs from the statement as written.
  bool rewrite(const Statement& statement, std::string& error);
  bool select_section(const Statement& statement);
  std::string read_loc(const Statement& statement);
  std::string file_name(long file) const;
  void start_function(const std::string& label);
  void write_line();
  void write_function(const Function& function, std::string& current_file);
  void open_run(const Function& first);
  void write_text_run(const Run& run);
  void write_section_run(const Run& run);
  void end();

  const Declarations& declared_;
  const std::string source_;
  const Options& options_;
  std::vector<std::string> out_;
  Sections in_, out_sections_;  // as the input selects them, as the output does
  std::vector<Function> functions_;
  std::vector<Run> runs_;                 // in the order of their first function
  std::map<std::string, size_t> run_of_;  // a section's key: its run
  Loc loc_;                               // a .loc whose line starts at the next instruction
  int labels_ = 0;
  bool typed_ = false;  // the type entry is written, after the first N_SO entry
  std::string padding_, note_;
};

// The most a stab entry's 16-bit n_desc holds; as only warns and keeps the low bits.
const long MAX_LINE = 65535;

std::string Writer::file_name(long file) const {
  const std::string& path = declared_.files.at(file);
  return base_name(path) == source_ ? source_ : path;
}

void Writer::start_function(const std::string& label) {
  auto run = run_of_.find(in_.current.key);
  if (run == run_of_.end()) {
    run = run_of_.emplace(in_.current.key, runs_.size()).first;
    runs_.push_back({in_.current, {}});
  }
  std::string name = label;
  if (!options_.symbol_prefix.empty() && starts_with(name, options_.symbol_prefix))
    name = name.substr(options_.symbol_prefix.size());
  // GCC's parts and clones of f (f.cold, f.part.0, f.constprop.0) are f to a reader of DWARF;
  // other names may hold dots (clang's _GLOBAL__sub_I_main.cpp)
  name = name.substr(0, clone_suffix(name));
  const auto symbol = declared_.symbols.find(label);
  const bool global = symbol != declared_.symbols.end() && symbol->second.global;
  // Outside .text a local label: the entries of a COMDAT copy that the linker discards then
  // point at 0, where the symbol would give the kept copy's address.
  std::string anchor = label;
  if (in_.current.key != ".text") {
    anchor = LABEL_PREFIX + "f" + std::to_string(functions_.size() + 1);
    out_.push_back(anchor + ":");
  }
  runs_[run->second].functions.push_back(functions_.size());
  functions_.push_back({label, anchor, name + (global ? ":F1" : ":f1"), {}});
}

// Marks the start of the pending .loc's line at the instruction that follows.
void Writer::write_line() {
  loc_.pending = false;
  // A line entry is an offset into its function, so both must be in one section: the code of
  // a section with no function yet gets no line.
  const auto run = run_of_.find(in_.current.key);
  if (run == run_of_.end()) return;
  std::vector<LineEntry>& lines = functions_[runs_[run->second].functions.back()].lines;
  const std::string file = file_name(loc_.file);
  long line = loc_.line;
  if (line > MAX_LINE) {
    // No line rather than a wrong one: the entry still ends the line before.
    if (note_.empty())
      note_ = file + " line " + std::to_string(line) + ": stabs hold lines up to " +
              std::to_string(MAX_LINE) + "; the code of longer lines is reported without one";
    line = 0;
  }
  if (!lines.empty() && lines.back().file == file && lines.back().line == line) return;
  lines.push_back({file, line, LABEL_PREFIX + std::to_string(++labels_)});
  out_.push_back(lines.back().label + ":");
}

// Reads `.loc FILE LINE [COLUMN] [OPTIONS]` into the pending .loc; gives an error or "".
std::string Writer::read_loc(const Statement& statement) {
  const std::string& args = statement.args;
  const size_t blank = args.find_first_of(" \t");
  const std::string rest = blank == std::string::npos ? "" : trim(args.substr(blank));
  Loc loc{true, 0, 0};
  if (!read_number(args.substr(0, blank), loc.file) ||
      !read_number(rest.substr(0, rest.find_first_of(" \t")), loc.line))
    return "cannot read " + statement.text;
  if (declared_.files.count(loc.file) == 0)
    return "no .file names file " + std::to_string(loc.file);
  // Line 0 is code of no source line (clang's joins of branches): addr2line gives it the line
  // before, and so do the stabs, which get no entry for it.
  if (loc.line == 0) return "";
  loc_ = loc;  // a later .loc before any instruction takes its place, as in the line table
  return "";
}

bool Writer::select_section(const Statement& statement) {
  if (is_debug(in_.current)) return true;
  Sections selected = out_sections_;
  const bool pops = statement.op != ".popsection" || !selected.stack.empty();
  selected.apply(statement);
  if (pops && selected.current.name == in_.current.name) {
    out_sections_ = selected;
    out_.push_back("\t" + statement.text);
    return false;
  }
  // The output never entered the debug section that the input leaves here.
  if (out_sections_.current.name == in_.current.name) return true;
  out_sections_.select(in_.current);
  out_.push_back(in_.current.select);
  return true;
}

bool Writer::rewrite(const Statement& statement, std::string& error) {
  const bool in_debug = is_debug(in_.current);
  if (in_.apply(statement)) return select_section(statement);
  if (in_debug && !kept_anywhere(statement)) return true;
  std::vector<std::string> functions;
  for (const std::string& label : statement.labels) {
    const auto symbol = declared_.symbols.find(label);
    if (symbol != declared_.symbols.end() && symbol->second.function) functions.push_back(label);
  }
  bool changed = !functions.empty();
  const std::string& op = statement.op;
  if (!op.empty() && op[0] != '.') {  // an instruction: its function first, then its line
    for (const std::string& label : functions) start_function(label);
    if (loc_.pending) {
      write_line();
      changed = true;
    }
    out_.push_back(statement.labels.empty() ? "\t" + statement.text : statement.text);
    return changed;
  }
  std::string text = statement.text;
  if (op == ".loc") {
    error = read_loc(statement);
    text.clear();
  } else if (op == ".file" && !statement.args.empty() && statement.args[0] != '"') {
    text.clear();
  } else if (starts_with(op, ".cfi_") && declared_.drop_cfi) {
    text.clear();
  } else if (op == ".cfi_sections" && declared_.cfi_to_eh_frame_only) {
    text = ".cfi_sections\t.eh_frame";
  }
  changed = changed || text != statement.text;
  if (op.empty() || text.empty()) {
    for (const std::string& label : statement.labels) out_.push_back(label + ":");
  } else {
    out_.push_back("\t" + text);
  }
  for (const std::string& label : functions) start_function(label);
  return changed;
}

void Writer::write_function(const Function& function, std::string& current_file) {
  out_.push_back(stab(function.name, N_FUN, function.lines.empty() ? 0 : function.lines[0].line,
                      function.anchor));
  for (const LineEntry& entry : function.lines) {
    if (entry.file != current_file) out_.push_back(stab(entry.file, N_SOL, 0, entry.label));
    current_file = entry.file;
    out_.push_back("\t.stabn\t" + std::to_string(N_SLINE) + ",0," + std::to_string(entry.line) +
                   "," + entry.label + "-" + function.anchor);
  }
}

void Writer::open_run(const Function& first) {
  out_.push_back(stab(source_, N_SO, language_of(source_), first.anchor));
  // The tool knows no types: type 1 is void, the stabs way of saying nothing about it.
  if (!typed_) out_.push_back(stab("void:t1=1", N_LSYM, 0, "0"));
  typed_ = true;
}

// The run of .text, which the linker never discards, and which the next object's .text or code
// without entries follows. After its closing N_SO entry, the nameless function ":" ends every
// function for the lookup: a run that it scans later for an address above all runs, and whose
// code lies below, then lends no function to it.
void Writer::write_text_run(const Run& run) {
  if (out_sections_.current.key != run.section.key) {
    out_.push_back(run.section.select);
    out_sections_.select(run.section);
  }
  const std::string label = LABEL_PREFIX + "end";
  out_.push_back(label + ":");
  open_run(functions_[run.functions.front()]);
  std::string current_file = source_;
  for (const size_t function : run.functions) write_function(functions_[function], current_file);
  out_.push_back(stab("", N_SO, 0, label));
  out_.push_back(stab(":", N_FUN, 0, label));
}

// The run of any other section: COMDAT copies, cold and startup code. Its end gets two bytes
// of INT3 with the closing label between them: a return address at the end of its code (a
// call that does not return) stays in it, and no other section can start at the closing
// entries' address, where they would close that one. Each function is ended by an N_FUN entry
// without a name, and so is the nameless function ":" after the closing entries: GNU ld drops
// the entries of a discarded copy from its N_FUN entry to the next nameless one. What is left
// of a discarded copy points at 0 and ends in two N_SO entries without a name, so that the
// lookup takes no directory and file of it.
void Writer::write_section_run(const Run& run) {
  const std::string label = LABEL_PREFIX + "end" + std::to_string(&run - runs_.data());
  const std::string code = run.section.select + "\n\tint3\n" + label + ":\n\tint3\n";
  padding_ += code;
  for (size_t start = 0, stop; start < code.size(); start = stop + 1) {
    stop = code.find('\n', start);
    out_.push_back(code.substr(start, stop - start));
  }
  out_sections_.select(run.section);
  open_run(functions_[run.functions.front()]);
  std::string current_file = source_;
  for (size_t i = 0; i < run.functions.size(); ++i) {
    const Function& function = functions_[run.functions[i]];
    write_function(function, current_file);
    const std::string next =
        i + 1 < run.functions.size() ? functions_[run.functions[i + 1]].anchor : label;
    out_.push_back(stab("", N_FUN, 0, next + "-" + function.anchor));
  }
  out_.push_back(stab("", N_SO, 0, label));
  out_.push_back(stab("", N_SO, 0, label));
  out_.push_back(stab(":", N_FUN, 0, label));
  out_.push_back(stab("", N_FUN, 0, "0"));
}

void Writer::end() {
  for (const Run& run : runs_)
    if (run.section.key == ".text") write_text_run(run);
  for (const Run& run : runs_)
    if (run.section.key != ".text") write_section_run(run);
}

std::string Writer::run(const std::vector<Line>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t first = out_.size();
    bool changed = false;
    for (const Statement& statement : lines[i].statements) {
      std::string error;
      changed = rewrite(statement, error) || changed;
      if (!error.empty()) return "line " + std::to_string(i + 1) + ": " + error;
    }
    if (!changed) {  // the line as written, with its comment and its layout
      out_.resize(first);
      out_.push_back(lines[i].text);
    }
  }
  end();
  return "";
}

}  // namespace

Result rewrite(const std::string& assembly, const Options& options) {
  Result result;
  const std::vector<Line> lines = parse_lines(assembly);
  Declarations declared;
  result.error = declare(lines, declared);
  if (!result.error.empty()) return result;
  const std::string source =
      base_name(options.source.empty() ? declared.object_file : options.source);
  if (source.empty()) {
    result.error = "no source file name: give one, or a .file directive";
    return result;
  }
  Writer writer(declared, source, options);
  result.error = writer.run(lines);
  if (!result.error.empty()) return result;
  for (const std::string& line : writer.output()) result.assembly += line + "\n";
  result.dwarf_assembly = assembly;
  if (!writer.padding().empty()) {
    if (!assembly.empty() && assembly.back() != '\n') result.dwarf_assembly += "\n";
    result.dwarf_assembly += writer.padding();
  }
  result.note = writer.note();
  result.ok = true;
  return result;
}

}  // namespace stabsgen
