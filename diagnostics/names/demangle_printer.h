// What the parts of the demangler's printer share: its state for the name being printed, the
// output helpers, and the printing of names, lists and declarators.
#pragma once

#include <stdint.h>

#include "diagnostics/names/demangle.h"
#include "diagnostics/names/demangle_tree.h"

namespace dm {

// The printer's state for one name.
struct printer {
  char* out;
  int32_t room;
  int32_t length;
  int32_t total;  // the characters printed, also those that did not fit
  char last;      // the last character printed, also when it did not fit
  bool cut;       // the text did not fit, or took too many steps
  bool bad;       // the tree cannot be printed
  int32_t steps;
  int32_t depth;
  bool local;     // the encoding printed next holds a local name
  uint16_t args;  // the template arguments that template parameters name
  uint16_t pack;  // the pack that a pack expansion is printing, element by element
  int32_t element;
};

extern printer P;

inline const dm_node& node(uint16_t n) { return DM_TREE.nodes[n]; }

// Appends text as far as the room goes; what does not fit sets P.cut.
void put(const char* text, int32_t count);
void put_text(const char* text);
void put_number(int32_t value);
// Gives false when the printing must stop: out of steps (the text is cut there) or too deep.
bool descend();
void ascend();

// The argument a template parameter names where it is printed, 0 when it names none.
uint16_t argument(const dm_node& p);
// What a template parameter stands for where it is printed, followed through parameters bound
// to parameters.
uint16_t resolved(uint16_t t);
// A function or an array: its name goes inside parentheses under a pointer or a reference.
bool is_declarator(uint16_t t);
// A pointer, reference or member pointer whose text before the name ends in its parenthesis.
bool opens_parenthesis(uint16_t t);
void qualifiers(uint8_t q);
// Forgets the scopes that references to template parameters were printed with.
void forget_scopes();

void print(uint16_t n);
// The items of a list joined by ", ", the elements of packs among them.
void print_list(uint16_t cell);
// A type's declarator: the text before the name, and the text after it.
void left(uint16_t t);
void right(uint16_t t);

}  // namespace dm
