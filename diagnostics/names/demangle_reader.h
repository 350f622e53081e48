// What the parts of the demangler's reader share: its state for the name being read, the
// helpers that take the name's characters and make nodes, and the grammar's productions.
#pragma once

#include <stdint.h>

#include "diagnostics/names/demangle.h"
#include "diagnostics/names/demangle_tree.h"

namespace dm {

const int32_t MAX_SUBSTITUTIONS = 256;
const int32_t MAX_PENDING = 16;

// The reader's state for one name; every bound here is checked before a store.
struct reader {
  int32_t pos;
  bool bad;
  int32_t depth;
  uint16_t subs[MAX_SUBSTITUTIONS];
  int32_t sub_count;
  uint16_t args;  // the list of the template arguments that T_ refers to, or 0
  // template parameters read before the arguments they name (a conversion operator's type)
  uint16_t pending[MAX_PENDING];
  int32_t pending_count;
  uint16_t last_name;        // the last source name read outside template arguments: constructors
                             // take their name from it, as c++filt does
  bool in_lambda;            // T_ in a lambda's parameters names "auto"
  bool conversion;           // reading a conversion operator's type
  int32_t conversion_depth;  // the depth of its outermost type
};

extern reader R;

// Where the groups of fixed texts begin in DEMANGLE_TEXTS.
const uint8_t TEXT_STD_ABBREVIATIONS = 37;
const uint8_t TEXT_SPECIAL = 48;
const uint8_t TEXT_SIZEOF = 59;

// The place of c among letters, or -1 (also for the NUL that ends the name's bytes).
int32_t index_of(const char* letters, char c);
// The character ahead characters on, 0 at the name's end.
char peek(int32_t ahead = 0);
// Take the character (the two) when they come next.
bool take(char c);
bool take2(const char* two);
// Marks the name as not well formed; gives 0, the node that is none.
uint16_t fail();
// A new node of the pool, or 0 (and the name failed) when the pool is full.
uint16_t make(uint8_t kind, uint16_t a = 0, uint16_t b = 0, uint8_t x = 0, uint16_t c = 0);
void add_substitution(uint16_t n);
// Appends item to the list whose last cell is *last (0: none yet); *first gets the first cell.
void append(uint16_t* first, uint16_t* last, uint16_t item);
// The items that item reads up to an 'E', which it takes, as a list (0 when empty); the name
// fails when it ends first.
uint16_t list_to_end(uint16_t (*item)());
// A decimal number; gives -1 when there is none.
int32_t number();
// The base-36 number of a substitution or a template parameter, up to its "_": "_" gives 0,
// "0_" 1, "A_" 11. Gives -1 when it is not well formed.
int32_t seq_id();
uint16_t source_name();
// One level deeper, and back: enter gives false (the name failed) beyond DEMANGLE_MAX_DEPTH.
bool enter();
uint16_t leave(uint16_t n);
uint16_t abi_tags(uint16_t n);
int32_t operator_index();
void discriminator();

uint16_t substitution(bool* abbreviation);
uint16_t template_param();
void bind_pending();
uint16_t literal();
uint16_t template_arg();
uint16_t template_args();
uint16_t name_template_args();

uint16_t parameter_list();
uint16_t unqualified_name(uint16_t scope);
uint16_t name(uint8_t* quals, bool* templated);
uint16_t encoding();

uint16_t class_type();
uint16_t function_type();
uint16_t clause_function_type();
uint16_t type();
uint16_t expression();

}  // namespace dm
