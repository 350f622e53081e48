// The demangler's printer, declarators: template parameters resolved where they are printed,
// and types split into the text before the name and the text after it ("void (*", ")(int)"),
// references to references collapsed, qualifiers placed as c++filt places them.
#include "diagnostics/names/demangle_printer.h"

namespace dm {

// The argument a template parameter names where it is printed: of the innermost function
// being printed that has template arguments (c++filt's reading, also for a parameter that a
// substitution brings from elsewhere); 0 when there is none.
uint16_t argument(const dm_node& p) {
  if (p.b == 0) return 0;  // read where no argument had that number
  if (P.args == 0) return p.b;
  uint16_t cell = P.args;
  for (int32_t k = 0; cell != 0 && k < p.a; ++k) cell = node(cell).b;
  return cell != 0 ? node(cell).a : 0;
}

// What a template parameter stands for, followed through parameters bound to parameters.
uint16_t resolved(uint16_t t) {
  // a few passes: an argument that is itself a parameter takes one more
  for (int32_t i = 0; i < 8 && node(t).kind == K_TPARAM && argument(node(t)) != 0; ++i) {
    t = argument(node(t));
    if (node(t).kind == K_PACK && P.pack == t) {
      uint16_t cell = node(t).a;
      for (int32_t k = 0; cell != 0 && k < P.element; ++k) cell = node(cell).b;
      if (cell == 0) return 0;
      t = node(cell).a;
    }
  }
  return t;
}

// A function or an array: its name goes inside parentheses under a pointer or a reference.
bool is_declarator(uint16_t t) {
  t = resolved(t);
  uint8_t k = node(t).kind;
  if (k == K_QUAL) k = node(resolved(node(t).a)).kind;
  return k == K_FUNCTION || k == K_ARRAY;
}

// A pointer, reference or member pointer whose text before the name ends in its parenthesis.
bool opens_parenthesis(uint16_t t) {
  // bounded by the depth of the type, as deep as the printing goes
  for (int32_t i = 0; i < DEMANGLE_MAX_PRINT_DEPTH; ++i) {
    t = resolved(t);
    const dm_node& d = node(t);
    if (d.kind == K_POINTER || d.kind == K_LREF || d.kind == K_RREF) {
      if (is_declarator(d.a)) return true;
      t = d.a;
    } else if (d.kind == K_MEMBER_PTR) {
      return is_declarator(d.b);
    } else if (d.kind == K_QUAL && !is_declarator(d.a)) {
      t = d.a;
    } else {
      return false;
    }
  }
  return false;
}

void qualifiers(uint8_t q) {
  if (q & Q_CONST) put_text(" const");
  if (q & Q_VOLATILE) put_text(" volatile");
  if (q & Q_RESTRICT) put_text(" restrict");
  if (q & Q_LREF) put_text(" &");
  if (q & Q_RREF) put_text(" &&");
}

namespace {

// The template arguments that a template parameter was first printed with as what a
// reference refers to: c++filt prints every later reference to it with them.
const int32_t MAX_SCOPES = 32;
struct saved_scope {
  uint16_t parameter;
  uint16_t args;
};
FAULT_PATH_BUFFER saved_scope SCOPES[MAX_SCOPES];
FAULT_PATH_BUFFER int32_t scope_count;

uint16_t scope_of(uint16_t parameter) {
  for (int32_t i = 0; i < scope_count; ++i)
    if (SCOPES[i].parameter == parameter) return SCOPES[i].args;
  if (scope_count < MAX_SCOPES) SCOPES[scope_count++] = {parameter, P.args};
  return P.args;
}

// What a reference refers to, references to references collapsed: & to && is &.
uint16_t referent(uint16_t t, bool* lvalue) {
  uint16_t to = node(t).a;
  if (node(to).kind == K_TPARAM) {
    uint16_t args = P.args;
    P.args = scope_of(to);
    to = resolved(to);
    P.args = args;
  } else {
    to = resolved(to);
  }
  *lvalue = node(t).kind == K_LREF;
  // bounded by the depth of the type, as deep as the printing goes
  for (int32_t i = 0; i < DEMANGLE_MAX_PRINT_DEPTH; ++i) {
    uint8_t k = node(to).kind;
    if (k != K_LREF && k != K_RREF) break;
    if (k == K_LREF) *lvalue = true;
    to = resolved(node(to).a);
  }
  return to;
}

// The text of a pointer's or reference's declarator before the name.
void pointer_left(uint16_t to, const char* symbol) {
  uint16_t inner = resolved(to);
  if (is_declarator(inner)) {
    const dm_node& d = node(inner);
    // a qualifier that a template parameter's function type takes goes inside the parentheses
    bool qualified_parameter =
        d.kind == K_QUAL && node(d.a).kind != K_FUNCTION && node(resolved(d.a)).kind == K_FUNCTION;
    if (qualified_parameter) {
      left(d.a);
      put_text(" (");
      qualifiers(d.x);
    } else {
      left(inner);
      // "void (*(*)(char))(int)": a return type that is itself such a declarator takes no blank
      uint16_t declarator = d.kind == K_QUAL ? resolved(d.a) : inner;
      if (!opens_parenthesis(node(declarator).a)) put_text(" ");
      put_text("(");
    }
  } else {
    left(inner);
  }
  put_text(symbol);
}

// A function type's text after the name: its parameters, its noexcept or throw clause, the
// qualifiers cv of the type, its own reference qualifier, then its return type's.
void function_right(const dm_node& f, uint8_t cv) {
  put_text("(");
  print_list(f.b);
  put_text(")");
  if (f.c != 0) print(f.c);
  qualifiers(cv);
  qualifiers(f.x);
  right(f.a);
}

}  // namespace

void forget_scopes() { scope_count = 0; }

void left(uint16_t t) {
  if (!descend()) return;
  t = resolved(t);
  const dm_node& d = node(t);
  switch (d.kind) {
    case K_POINTER:
      pointer_left(d.a, "*");
      break;
    case K_LREF:
    case K_RREF: {
      bool lvalue;
      uint16_t to = referent(t, &lvalue);
      pointer_left(to, lvalue ? "&" : "&&");
      break;
    }
    case K_QUAL: {
      // a function type's qualifiers follow its parameters; those the type has are not repeated
      left(d.a);
      const dm_node& inner = node(resolved(d.a));
      if (node(d.a).kind != K_FUNCTION) qualifiers(inner.kind == K_QUAL ? d.x & ~inner.x : d.x);
      break;
    }
    case K_VENDOR_QUAL:
      // a function type with a vendor's qualifier (a calling convention) takes parentheses
      // of its own: "int ( stdcall)(int)", "int ( stdcall*)(int)"
      left(d.a);
      put_text(node(resolved(d.a)).kind == K_FUNCTION ? " ( " : " ");
      print(d.b);
      break;
    case K_SUFFIXED:
      left(d.a);
      put_text(DEMANGLE_TEXTS[d.b]);
      break;
    case K_FUNCTION:
    case K_ARRAY:
      left(d.a);
      break;
    case K_MEMBER_PTR:
      if (is_declarator(d.b)) {
        left(d.b);
        put_text(" (");
      } else {
        left(d.b);
        put_text(" ");
      }
      print(d.a);
      put_text("::*");
      break;
    default:
      print(t);
      break;
  }
  ascend();
}

void right(uint16_t t) {
  if (!descend()) return;
  t = resolved(t);
  const dm_node& d = node(t);
  switch (d.kind) {
    case K_POINTER:
      if (is_declarator(d.a)) put_text(")");
      right(d.a);
      break;
    case K_LREF:
    case K_RREF: {
      bool lvalue;
      uint16_t to = referent(t, &lvalue);
      if (is_declarator(to)) put_text(")");
      right(to);
      break;
    }
    case K_QUAL:
      if (node(d.a).kind == K_FUNCTION)
        function_right(node(d.a), d.x);
      else
        right(d.a);
      break;
    case K_VENDOR_QUAL:
      if (node(resolved(d.a)).kind == K_FUNCTION) put_text(")");
      right(d.a);
      break;
    case K_SUFFIXED:
      right(d.a);
      break;
    case K_FUNCTION:
      function_right(d, 0);
      break;
    case K_ARRAY:
      if (P.last != ']') put_text(" ");
      put_text("[");
      if (d.b != 0) print(d.b);
      put_text("]");
      right(d.a);
      break;
    case K_MEMBER_PTR:
      if (is_declarator(d.b)) put_text(")");
      right(d.b);
      break;
    default:
      break;
  }
  ascend();
}

}  // namespace dm
