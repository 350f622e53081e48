// Lexing of GNU assembler text for the stabs rewriting: statements, labels, string literals.
#include "asmtext.h"

#include <cctype>
#include <cstdio>

namespace stabsgen {

// Cuts assembler text into lines, statements and operands, and converts string literals and
// numbers to and from their written form. Text goes from parse_lines to parse_line, which splits
// one line at semicolons, and on to parse_statement, which separates labels, operation and
// operands. Operands stay as written, escapes included, until a caller splits them with fields and
// decodes them with unquoted, read_string or read_number. No state outlives a call, so a string
// literal cannot continue on the next line.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

static bool is_symbol_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
         c == '@';
}

// For "main: f: movl $1, %eax" the labels are main and f, op is "movl" and args is "$1, %eax".
static Statement parse_statement(const std::string& written) {
  Statement statement;
  statement.text = trim(written);
  size_t pos = 0;
  const std::string& text = statement.text;
  for (;;) {  // leading labels: a symbol directly followed by a colon
    size_t end = pos;
    while (end < text.size() && is_symbol_char(text[end])) ++end;
    // A symbol without a colon directly behind it is the operation; pos still stands at its start.
    if (end == pos || end >= text.size() || text[end] != ':') break;
    statement.labels.push_back(text.substr(pos, end - pos));
    pos = text.find_first_not_of(" \t", end + 1);
    if (pos == std::string::npos) return statement;
  }
  const size_t op_end = text.find_first_of(" \t", pos);
  statement.op = text.substr(pos, op_end - pos);
  if (op_end != std::string::npos) statement.args = trim(text.substr(op_end));
  return statement;
}

static Line parse_line(const std::string& text) {
  Line line{text, {}};
  // '/' first on a line starts a comment for the i386 assembler: MinGW GCC's /APP and /NO_APP
  // around inline assembly
  const size_t first = text.find_first_not_of(" \t");
  // The line gets no statements, but its text is kept so that it can be written out unchanged.
  if (first != std::string::npos && text[first] == '/') return line;
  std::string part;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      part += c;
      // An escape is copied as a pair, so that the quote in \" does not end the literal.
      if (c == '\\' && i + 1 < text.size())
        part += text[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '#') break;
    if (c == ';') {
      line.statements.push_back(parse_statement(part));
      part.clear();
      continue;
    }
    if (c == '"') in_string = true;
    part += c;
  }
  // Runs for a blank line too, which yields one statement with everything empty.
  line.statements.push_back(parse_statement(part));
  return line;
}

std::vector<Line> parse_lines(const std::string& assembly) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < assembly.size()) {
    size_t end = assembly.find('\n', start);
    if (end == std::string::npos) end = assembly.size();
    lines.push_back(parse_line(assembly.substr(start, end - start)));
    // A final newline adds no empty line: "a\n" gives one line.
    start = end + 1;
  }
  return lines;
}

// On failure pos is unchanged, while value holds what was decoded so far.
bool read_string(const std::string& text, size_t& pos, std::string& value) {
  value.clear();
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < text.size()) {
      c = text[++i];
      if (c >= '0' && c <= '7') {  // up to three octal digits
        int code = 0;
        for (int n = 0; n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n, ++i)
          code = code * 8 + (text[i] - '0');
        // The digit loop stops one past the last digit and the outer loop advances again. In \1012
        // the code is 65, and the 2 follows as its own character.
        --i;
        c = static_cast<char>(code);
      } else if (c == 'x') {
        int code = 0;
        while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
          const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text[++i])));
          code = code * 16 + (d <= '9' ? d - '0' : d - 'a' + 10);
        }
        c = static_cast<char>(code);
      } else {
        static const char ESCAPES[][2] = {
            {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'b', '\b'}, {'f', '\f'}};
        // An escape not in the table, such as \" or \\, stands for the character itself.
        for (const auto& escape : ESCAPES)
          if (c == escape[0]) c = escape[1];
      }
    }
    value += c;
  }
  return false;
}

std::string quoted(const std::string& value) {
  std::string literal = "\"";
  for (const char c : value) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (code < 0x20 || code >= 0x7f) {
      char octal[5];
      // Three digits every time, so a digit that follows is not read into the escape: byte 1
      // before "2" becomes \0012.
      std::snprintf(octal, sizeof octal, "\\%03o", code);
      literal += octal;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

// Empty operands keep their place: "a,,b" gives three fields and "a," two, but empty args give
// none.
std::vector<std::string> fields(const std::string& args) {
  std::vector<std::string> result;
  std::string field;
  bool in_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (in_string && c == '\\' && i + 1 < args.size()) {
      field += c;
      field += args[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (c == ',' && !in_string) {
      result.push_back(trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (!args.empty()) result.push_back(trim(field));
  return result;
}

std::string unquoted(const std::string& field) {
  size_t pos = 0;
  std::string value;
  // The literal must fill the whole field; with text behind the closing quote the field is
  // returned as written.
  if (!field.empty() && field[0] == '"' && read_string(field, pos, value) && pos == field.size())
    return value;
  return field;
}

bool read_number(const std::string& text, long& value) {
  // Nine digits, at most 999999999, fit even a 32-bit long.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace stabsgen
