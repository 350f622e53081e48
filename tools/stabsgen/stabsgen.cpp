// The stabs rewriting: DWARF line directives (.file N, .loc) become N_SO, N_FUN, N_SLINE and
// N_SOL directives; DWARF sections and CFI bound for ".debug_frame" are dropped.
#include "stabsgen.h"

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
};

bool is_debug(const Section& section) {
  return starts_with(section.name, ".debug") || starts_with(section.name, ".zdebug");
}

// The assembler's section state, as the section directives change it.
struct Sections {
  Section current{".text", "\t.text"};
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
      select({op, "\t" + statement.text});
    } else if (op == ".section" || op == ".pushsection") {
      if (op == ".pushsection") stack.emplace_back(current, previous);
      const std::vector<std::string> parts = fields(statement.args);
      const std::string name = parts.empty() ? "" : unquoted(parts[0]);
      select({name.substr(0, name.find_first_of(" \t")), "\t.section\t" + statement.args});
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
// are written at the end, when the functions, their lines and the span are known.
class Writer {
 public:
  Writer(const Declarations& declared, const std::string& source, const Options& options)
      : declared_(declared), source_(source), options_(options) {}

  // Gives an error, or "" when the output is complete.
  std::string run(const std::vector<Line>& lines);
  const std::vector<std::string>& output() const { return out_; }

 private:
  struct LineEntry {
    std::string file;
    long line;
    std::string label;  // where its code starts
  };
  struct Function {
    std::string label;
    std::string name;  // as its N_FUN entry gives it: "main:F1"
    std::string section;
    std::vector<LineEntry> lines;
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
  void end();

  const Declarations& declared_;
  const std::string source_;
  const Options& options_;
  std::vector<std::string> out_;
  Sections in_, out_sections_;  // as the input selects them, as the output does
  std::vector<Function> functions_;
  Section text_;            // the section that the N_SO entries span
  std::string text_start_;  // the label of its first function
  Loc loc_;                 // a .loc whose line starts at the next instruction
  int labels_ = 0;
};

std::string Writer::file_name(long file) const {
  const std::string& path = declared_.files.at(file);
  return base_name(path) == source_ ? source_ : path;
}

void Writer::start_function(const std::string& label) {
  // The N_SO entries span ".text", or the first function's section when no function is there.
  if (text_start_.empty() || (text_.name != ".text" && in_.current.name == ".text")) {
    text_ = in_.current;
    text_start_ = label;
  }
  std::string name = label;
  if (!options_.symbol_prefix.empty() && starts_with(name, options_.symbol_prefix))
    name = name.substr(options_.symbol_prefix.size());
  const auto symbol = declared_.symbols.find(label);
  const bool global = symbol != declared_.symbols.end() && symbol->second.global;
  functions_.push_back({label, name + (global ? ":F1" : ":f1"), in_.current.name, {}});
}

// Marks the start of the pending .loc's line at the instruction that follows.
void Writer::write_line() {
  loc_.pending = false;
  // A line entry is an offset into its function, so both must be in one section.
  if (functions_.empty() || functions_.back().section != in_.current.name) return;
  std::vector<LineEntry>& lines = functions_.back().lines;
  const std::string file = file_name(loc_.file);
  if (!lines.empty() && lines.back().file == file && lines.back().line == loc_.line) return;
  lines.push_back({file, loc_.line, LABEL_PREFIX + std::to_string(++labels_)});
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
                      function.label));
  for (const LineEntry& entry : function.lines) {
    if (entry.file != current_file) out_.push_back(stab(entry.file, N_SOL, 0, entry.label));
    current_file = entry.file;
    out_.push_back("\t.stabn\t" + std::to_string(N_SLINE) + ",0," + std::to_string(entry.line) +
                   "," + entry.label + "-" + function.label);
  }
}

// The end of the span, then every entry: the N_SO entry of the source, the span's functions
// and the closing N_SO entry. Functions in other sections (COMDAT copies of inline functions)
// get none: the linker puts them elsewhere, in an order of its own (by name on PE), and entries
// out of address order would lend their lines to other code. Their addresses print plain.
void Writer::end() {
  if (functions_.empty()) return;
  if (out_sections_.current.name != text_.name) out_.push_back(text_.select);
  const std::string label = LABEL_PREFIX + "end";
  out_.push_back(label + ":");
  out_.push_back(stab(source_, N_SO, language_of(source_), text_start_));
  // The tool knows no types: type 1 is void, the stabs way of saying nothing about it.
  out_.push_back(stab("void:t1=1", N_LSYM, 0, "0"));
  std::string current_file = source_;
  for (const Function& function : functions_)
    if (function.section == text_.name) write_function(function, current_file);
  out_.push_back(stab("", N_SO, 0, label));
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
  result.ok = true;
  return result;
}

}  // namespace stabsgen
