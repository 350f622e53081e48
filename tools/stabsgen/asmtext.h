// The GNU assembler's text as the rewriting sees it: lines made of statements (labels, then a
// directive or an instruction), string literals, comma-separated operands.
#pragma once

#include <string>
#include <vector>

namespace stabsgen {

struct Statement {
  std::vector<std::string> labels;  // "main" for "main:"
  std::string op;                   // ".loc", "movl"; empty for labels alone
  std::string args;                 // the operands, trimmed
  std::string text;                 // the statement as written, trimmed
};

struct Line {
  std::string text;  // the whole line as written
  std::vector<Statement> statements;
};

// Splits the assembly into lines and each line into its statements: ";" separates them and
// "#" starts a comment, both outside string literals, and so does "/" first on a line.
std::vector<Line> parse_lines(const std::string& assembly);

// Reads the string literal that starts at TEXT[POS], a '"', decoding its escapes; gives false
// when it is not closed. POS ends behind the closing quote.
bool read_string(const std::string& text, size_t& pos, std::string& value);

// Gives VALUE as a string literal for the assembler.
std::string quoted(const std::string& value);

// The operands of ARGS, split at commas outside string literals, each trimmed.
std::vector<std::string> fields(const std::string& args);

// Gives the literal's value when FIELD is one string literal, FIELD itself otherwise.
std::string unquoted(const std::string& field);

// Gives true when TEXT is a decimal number, which it stores in VALUE.
bool read_number(const std::string& text, long& value);

bool starts_with(const std::string& text, const std::string& prefix);
std::string trim(const std::string& text);

}  // namespace stabsgen
