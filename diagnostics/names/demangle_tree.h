// What the demangler's reader and its printer share: the tree of a name, built in a fixed pool
// of nodes, and the tables of operators and fixed texts.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Node 0 is none. A node's children are made before it, but for the next cell of a list and
// the argument of a template parameter read before its arguments: every walk of the tree is
// bounded by a depth or by the printer's steps, not by the order of the nodes.
enum node_kind : uint8_t {
  K_NONE,
  K_SOURCE,       // text of the name: a its position, b its length
  K_TEXT,         // a fixed text: a its index in DEMANGLE_TEXTS
  K_NESTED,       // a::b
  K_TEMPLATE,     // a<b>: b a list
  K_LIST,         // a cell: a its item, b the next cell
  K_PACK,         // a template argument pack: a a list
  K_CTOR,         // the constructor of the class named a
  K_DTOR,         // its destructor
  K_OPERATOR,     // operator a, an index in DEMANGLE_OPERATORS
  K_CONVERSION,   // operator a: a a type
  K_LITERAL_OP,   // operator"" a
  K_ABI_TAG,      // a[abi:b]
  K_QUAL,         // a with the qualifiers x
  K_VENDOR_QUAL,  // a b: b a vendor's qualifier
  K_POINTER,      // a*
  K_LREF,         // a&
  K_RREF,         // a&&
  K_SUFFIXED,     // a followed by the fixed text b (" _Complex", " _Imaginary")
  K_ARRAY,        // a [b]: b a number's source, an expression or none
  K_FUNCTION,     // a (b) x c: a the return type, b the parameter list, x qualifiers, c its
                  // noexcept or throw clause, or none
  K_MEMBER_PTR,   // b a::*
  K_ENCODING,     // a, with the function type b (none for data), x the method's qualifiers, c the
                  // template arguments its parameters name
  K_SPECIAL,      // the fixed text x followed by a ("vtable for A")
  K_CTOR_VTABLE,  // construction vtable for b-in-a
  K_LOCAL,        // a::b: a the encoding of the function that holds b
  K_LAMBDA,       // {lambda(a)#b}: a the parameter list, b the number
  K_UNNAMED,      // {unnamed type#b}
  K_TPARAM,       // template parameter a, bound to the argument b (none: unbound)
  K_EXPANSION,    // the pack expansion of a: a type when x is set, else an expression
  K_LITERAL,      // a literal of type a, value b (a source), x 1 when negative
  K_CLONE,        // a [clone b]
  K_DECLTYPE,     // decltype (a)
  K_EXPRESSION,   // an operator of DEMANGLE_OPERATORS x applied to a (and b, and c)
  K_FPARAM,       // {parm#a}
  K_CAST,         // (a)(b): b an expression, or a list in parentheses when x is set
  K_CALL,         // a(b): b a list
  K_MEMBER,       // a.b, or a->b when x is set
  K_SIZEOF,       // the fixed text x followed by (a)
  K_THROWS,       // what a function type lets through, x: 0 noexcept, 1 noexcept(a), 2 throw(a
                  // list), 3 transaction_safe
};

// Qualifiers of K_QUAL and K_FUNCTION, as bits.
const uint8_t Q_CONST = 1, Q_VOLATILE = 2, Q_RESTRICT = 4, Q_LREF = 8, Q_RREF = 16;

struct dm_node {
  uint8_t kind;
  uint8_t x;
  uint16_t a, b, c;
};

struct dm_operator {
  char code[3];
  uint8_t arity;     // of an expression: 1, 2 or 3
  const char* text;  // after "operator"
};

extern const dm_operator DEMANGLE_OPERATORS[];
extern const int32_t DEMANGLE_OPERATOR_COUNT;
extern const char* const DEMANGLE_TEXTS[];

// Fixed texts by index (DEMANGLE_TEXTS).
enum text_index : uint8_t {
  T_STD,
  T_ANONYMOUS,
  T_STRING_LITERAL,
  T_COMPLEX,
  T_IMAGINARY,
  T_ELLIPSIS,
  T_VOID,
  T_FIRST_BUILTIN = T_VOID,  // the builtin types follow, in the order of their letters
};

const int32_t DM_MAX_NODES = 1400;

// The tree of the name being read, in static memory; the printer reads it.
struct dm_tree {
  const char* name;  // the name's bytes
  int32_t length;
  dm_node nodes[DM_MAX_NODES];
  int32_t count;
};

extern dm_tree DM_TREE;

// Builds the tree of the mangled name (its bytes from "_Z" on, clone suffixes included);
// gives the encoding's node, or 0 when the name is not well formed or too large.
uint16_t dm_read(const char* name, int32_t length);

// Prints the tree below root into out, at most room characters, after at most
// DEMANGLE_MAX_STEPS steps; gives the length, or -1 when the tree cannot be printed (a
// template parameter that names no argument, nesting too deep). *cut is set when the text did
// not fit. A null out only counts: the text is printed as far as the steps go, whatever the
// room.
int32_t dm_print(uint16_t root, char* out, int32_t room, bool* cut);
