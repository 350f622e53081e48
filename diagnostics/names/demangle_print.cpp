// The demangler's printer: the tree of a name as c++filt prints it, declarators split into
// the text before the name and the text after it ("void (*" and ")(int)").
#include "diagnostics/names/demangle.h"
#include "diagnostics/names/demangle_tree.h"

namespace {

// The printer's state for one name.
struct printer {
  char* out;
  int32_t room;
  int32_t length;
  int32_t total;   // the characters printed, also those that did not fit
  char last;       // the last character printed, also when it did not fit
  bool cut;        // the text did not fit, or took too many steps
  bool bad;        // the tree cannot be printed
  int32_t steps;
  int32_t depth;
  bool local;      // the encoding printed next holds a local name
  uint16_t args;   // the template arguments that template parameters name
  uint16_t pack;   // the pack that a pack expansion is printing, element by element
  int32_t element;
};

printer P;

const dm_node& node(uint16_t n) { return DM_TREE.nodes[n]; }

void put(const char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (P.length < P.room)
      P.out[P.length++] = text[i];
    else
      P.cut = true;
    P.last = text[i];
    ++P.total;
  }
}

void put_text(const char* text) {
  int32_t count = 0;
  while (text[count] != 0) ++count;
  put(text, count);
}

void put_number(int32_t value) {
  char digits[12];
  int32_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 11);
  put(digits + sizeof digits - count, count);
}

// Gives false when the printing must stop: out of steps (the text is cut there) or too deep.
bool enter() {
  if (P.cut || P.bad) return false;
  if (++P.steps > DEMANGLE_MAX_STEPS) {
    P.cut = true;
    return false;
  }
  if (P.depth >= DEMANGLE_MAX_PRINT_DEPTH) {
    P.bad = true;
    return false;
  }
  ++P.depth;
  return true;
}

void leave() { --P.depth; }

void print(uint16_t n);
void print_list(uint16_t cell);
void left(uint16_t t);
void right(uint16_t t);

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
  // bounded by the depth of the type, at most DM_MAX_NODES
  for (int32_t i = 0; i < DM_MAX_NODES; ++i) {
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

// The pack that a template parameter inside pattern is bound to, or 0.
uint16_t find_pack(uint16_t n, int32_t depth) {
  if (n == 0 || depth > DEMANGLE_MAX_DEPTH) return 0;
  const dm_node& d = node(n);
  switch (d.kind) {
    case K_TPARAM: {
      uint16_t bound = argument(d);
      return bound != 0 && node(bound).kind == K_PACK ? bound : find_pack(bound, depth + 1);
    }
    case K_SOURCE:
    case K_TEXT:
    case K_OPERATOR:
    case K_UNNAMED:
    case K_FPARAM:
    case K_PACK:
      return 0;
    case K_SUFFIXED:
    case K_LAMBDA:
    case K_QUAL:
    case K_POINTER:
    case K_LREF:
    case K_RREF:
    case K_SIZEOF:
    case K_DECLTYPE:
    case K_CONVERSION:
      return find_pack(d.a, depth + 1);
    default: {
      uint16_t found = find_pack(d.a, depth + 1);
      return found != 0 ? found : find_pack(d.b, depth + 1);
    }
  }
}

// One item of a list after its separator; a separator followed by nothing is taken back
// (c++filt leaves the blank as the last character seen).
void separated(uint16_t item, bool* first) {
  if (*first) {
    *first = false;
    print(item);
    return;
  }
  put_text(", ");
  int32_t after = P.total;
  print(item);
  if (P.total == after && !P.cut) {
    P.total -= 2;
    P.length -= 2;
  }
}

// The items of a list joined by ", ", the elements of packs and of pack expansions among them.
void list(uint16_t cell, bool* first) {
  // bounded: each cell was made before the one that points to it, and by the step count
  for (; cell != 0 && enter(); cell = node(cell).b) {
    uint16_t item = node(cell).a;
    const dm_node& d = node(resolved(item));
    if (d.kind == K_PACK) {
      separated(resolved(item), first);
    } else if (node(item).kind == K_EXPANSION && find_pack(node(item).a, 0) != 0) {
      uint16_t pack = find_pack(node(item).a, 0);
      uint16_t saved = P.pack;
      int32_t saved_element = P.element;
      P.pack = pack;
      P.element = 0;
      if (node(pack).a == 0 && !*first) {
        put_text(", ");
        P.total -= 2;
        P.length -= 2;
      }
      for (uint16_t e = node(pack).a; e != 0 && !P.cut && !P.bad; e = node(e).b) {
        separated(node(item).a, first);
        ++P.element;
      }
      P.pack = saved;
      P.element = saved_element;
    } else {
      separated(item, first);
    }
    leave();
  }
}

void print_list(uint16_t cell) {
  bool first = true;
  list(cell, &first);
}

// The name of a class's constructors: the last part of the class's name.
void ctor_name(uint16_t n) {
  // bounded by the depth of the name
  for (int32_t i = 0; i < DM_MAX_NODES; ++i) {
    n = resolved(n);
    const dm_node& d = node(n);
    if (d.kind == K_NESTED)
      n = d.b;
    else if (d.kind == K_TEMPLATE || d.kind == K_ABI_TAG)
      n = d.a;
    else
      break;
  }
  const dm_node& d = node(n);
  if (d.kind == K_TEXT && d.b != 0)
    put_text(DEMANGLE_TEXTS[d.b]);
  else
    print(n);
}

// An operand of an expression, in parentheses unless it is a parameter or a name that is not
// a template's.
void operand(uint16_t e) {
  uint8_t k = node(e).kind;
  if (k == K_NESTED && node(node(e).b).kind == K_TEMPLATE) k = K_TEMPLATE;
  if (k == K_FPARAM || k == K_SOURCE || k == K_NESTED) {
    print(e);
    return;
  }
  put_text("(");
  print(e);
  put_text(")");
}

void expression(const dm_node& d) {
  const dm_operator& o = DEMANGLE_OPERATORS[d.x];
  if (o.arity == 1) {
    put_text(o.text);
    operand(d.a);
  } else if (o.arity == 3) {
    operand(d.a);
    put_text("?");
    print(d.b);
    put_text(" : ");
    print(d.c);
  } else if (o.code[0] == 'i' && o.code[1] == 'x') {
    operand(d.a);
    put_text("[");
    print(d.b);
    put_text("]");
  } else {
    bool greater = o.text[0] == '>';
    if (greater) put_text("(");
    operand(d.a);
    put_text(o.text);
    operand(d.b);
    if (greater) put_text(")");
  }
}

// The suffix of a literal of an integer type: 3u, 3l; 0 where the type is written in front.
const char* literal_suffix(uint16_t t) {
  const dm_node& d = node(t);
  if (d.kind != K_TEXT) return nullptr;
  switch (d.a - T_FIRST_BUILTIN) {
    case 8:  // int
      return "";
    case 9:
      return "u";
    case 10:
      return "l";
    case 11:
      return "ul";
    case 12:
      return "ll";
    case 13:
      return "ull";
    default:
      return nullptr;
  }
}

void literal(const dm_node& d) {
  const dm_node& t = node(d.a);
  if (d.b == 0) {
    print(d.a);
    return;
  }
  if (t.kind == K_TEXT && t.a == T_FIRST_BUILTIN + 2) {  // bool
    const dm_node& v = node(d.b);
    if (v.b == 1 && (DM_TREE.name[v.a] == '0' || DM_TREE.name[v.a] == '1')) {
      put_text(DM_TREE.name[v.a] == '1' ? "true" : "false");
      return;
    }
  }
  const char* suffix = literal_suffix(d.a);
  if (suffix == nullptr) {
    put_text("(");
    print(d.a);
    put_text(")");
  }
  if (d.x) put_text("-");
  print(d.b);
  if (suffix != nullptr) put_text(suffix);
}

void encoding(const dm_node& d) {
  // the function that holds a local name is printed without its return type
  bool local = P.local;
  P.local = false;
  uint16_t args = P.args;
  if (d.c != 0) P.args = d.c;
  if (d.b == 0) {
    print(d.a);
    P.args = args;
    return;
  }
  const dm_node& f = node(d.b);
  if (f.a != 0 && !local) {
    left(f.a);
    if (!opens_parenthesis(f.a)) put_text(" ");
  }
  print(d.a);
  put_text("(");
  print_list(f.b);
  put_text(")");
  qualifiers(d.x);
  if (f.a != 0 && !local) right(f.a);
  P.args = args;
}

// The template arguments that a template parameter was first printed with as what a
// reference refers to: c++filt prints every later reference to it with them.
const int32_t MAX_SCOPES = 32;
struct saved_scope {
  uint16_t parameter;
  uint16_t args;
};
saved_scope SCOPES[MAX_SCOPES];
int32_t scope_count;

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
  // bounded by the depth of the type, at most DM_MAX_NODES
  for (int32_t i = 0; i < DM_MAX_NODES; ++i) {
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
    bool qualified_parameter = d.kind == K_QUAL && node(d.a).kind != K_FUNCTION &&
                               node(resolved(d.a)).kind == K_FUNCTION;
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

void left(uint16_t t) {
  if (!enter()) return;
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
      if (node(d.a).kind != K_FUNCTION)
        qualifiers(inner.kind == K_QUAL ? d.x & ~inner.x : d.x);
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
  leave();
}

void right(uint16_t t) {
  if (!enter()) return;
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
      right(d.a);
      if (node(d.a).kind == K_FUNCTION) qualifiers(d.x);
      break;
    case K_VENDOR_QUAL:
      if (node(resolved(d.a)).kind == K_FUNCTION) put_text(")");
      right(d.a);
      break;
    case K_SUFFIXED:
      right(d.a);
      break;
    case K_FUNCTION:
      put_text("(");
      print_list(d.b);
      put_text(")");
      qualifiers(d.x);
      right(d.a);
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
  leave();
}

void print(uint16_t n) {
  if (!enter()) return;
  const dm_node& d = node(n);
  switch (d.kind) {
    case K_NONE:
      P.bad = true;
      break;
    case K_SOURCE:
      put(DM_TREE.name + d.a, d.b);
      break;
    case K_TEXT:
      put_text(DEMANGLE_TEXTS[d.a]);
      break;
    case K_NESTED:
      print(d.a);
      put_text("::");
      print(d.b);
      break;
    case K_TEMPLATE:
      print(d.a);
      if (P.last == '<') put_text(" ");
      put_text("<");
      print_list(d.b);
      if (P.last == '>') put_text(" ");
      put_text(">");
      break;
    case K_LIST:
      print_list(n);
      break;
    case K_PACK:
      print_list(d.a);
      break;
    case K_CTOR:
      ctor_name(d.a);
      break;
    case K_DTOR:
      put_text("~");
      ctor_name(d.a);
      break;
    case K_OPERATOR:
      put_text("operator");
      put_text(DEMANGLE_OPERATORS[d.a].text);
      break;
    case K_CONVERSION:
      put_text("operator ");
      print(d.a);
      break;
    case K_LITERAL_OP:
      put_text("operator\"\" ");
      print(d.a);
      break;
    case K_ABI_TAG:
      print(d.a);
      put_text("[abi:");
      print(d.b);
      put_text("]");
      break;
    case K_ENCODING:
      encoding(d);
      break;
    case K_SPECIAL:
      put_text(DEMANGLE_TEXTS[d.x]);
      print(d.a);
      break;
    case K_CTOR_VTABLE:
      put_text("construction vtable for ");
      print(d.b);
      put_text("-in-");
      print(d.a);
      break;
    case K_LOCAL:
      P.local = true;
      print(d.a);
      P.local = false;
      put_text("::");
      print(d.b);
      break;
    case K_LAMBDA:
      put_text("{lambda(");
      print_list(d.a);
      put_text(")#");
      put_number(d.b);
      put_text("}");
      break;
    case K_UNNAMED:
      put_text("{unnamed type#");
      put_number(d.b);
      put_text("}");
      break;
    case K_TPARAM: {
      uint16_t bound = resolved(n);
      if (bound != n && bound != 0) {
        print(bound);
      } else if (d.x) {
        put_text("auto:");
        put_number(d.a + 1);
      } else {
        P.bad = true;
      }
      break;
    }
    case K_EXPANSION:
      if (!d.x) {
        print(d.a);
        put_text("...");
      } else {
        put_text("(");
        print(d.a);
        put_text(")...");
      }
      break;
    case K_LITERAL:
      literal(d);
      break;
    case K_CLONE:
      print(d.a);
      put_text(" [clone ");
      print(d.b);
      put_text("]");
      break;
    case K_DECLTYPE:
      put_text("decltype (");
      print(d.a);
      put_text(")");
      break;
    case K_EXPRESSION:
      expression(d);
      break;
    case K_FPARAM:
      put_text("{parm#");
      put_number(d.a);
      put_text("}");
      break;
    case K_CAST:
      put_text("(");
      print(d.a);
      put_text(")");
      if (d.x) {
        put_text("(");
        print_list(d.b);
        put_text(")");
      } else {
        operand(d.b);
      }
      break;
    case K_CALL:
      operand(d.a);
      put_text("(");
      print_list(d.b);
      put_text(")");
      break;
    case K_MEMBER:
      operand(d.a);
      put_text(d.x ? "->" : ".");
      print(d.b);
      break;
    case K_SIZEOF:
      put_text(DEMANGLE_TEXTS[d.x]);
      if (d.c) {
        put_text("(");
        print(d.a);
        put_text(")");
      } else {
        operand(d.a);
      }
      break;
    default:
      // a type: the text before the name, a function's blank, the text after
      left(n);
      if (node(resolved(n)).kind == K_FUNCTION ||
          (node(n).kind == K_QUAL && node(resolved(node(n).a)).kind == K_FUNCTION))
        put_text(" ");
      right(n);
      break;
  }
  leave();
}

}  // namespace

int32_t dm_print(uint16_t root, char* out, int32_t room, bool* cut) {
  P = {out, room, 0, 0, 0, false, false, 0, 0, false, 0, 0, 0};
  scope_count = 0;
  print(root);
  *cut = P.cut;
  if (P.bad) return -1;
  return P.length;
}
