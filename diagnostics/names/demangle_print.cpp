// The demangler's printer: the tree of a name as c++filt prints it, names, lists with their
// packs, expressions and literals; declarators are demangle_declarator's.
#include "diagnostics/names/demangle_printer.h"

namespace dm {

FAULT_PATH_BUFFER printer P;

void put(const char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (P.length < P.room) {
      if (P.out != nullptr) P.out[P.length] = text[i];
      ++P.length;
    } else {
      P.cut = true;
    }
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
bool descend() {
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

void ascend() { --P.depth; }

namespace {

// The pack that a template parameter inside pattern is bound to, or 0.
uint16_t find_pack(uint16_t n, int32_t depth) {
  if (n == 0 || depth > DEMANGLE_MAX_PRINT_DEPTH) return 0;
  // a search through shared nodes could branch without end: each node it visits is a step
  if (++P.steps > DEMANGLE_MAX_STEPS) {
    P.cut = true;
    return 0;
  }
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
  // bounded by the step count: each cell takes one
  for (; cell != 0 && descend(); cell = node(cell).b) {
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
    ascend();
  }
}

// The name of a class's constructors: the last part of the class's name.
void ctor_name(uint16_t n) {
  // bounded by the depth of the name
  for (int32_t i = 0; i < DEMANGLE_MAX_PRINT_DEPTH; ++i) {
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

// n in parentheses; a list in parentheses, its items joined by ", ".
void parenthesized(uint16_t n) {
  put_text("(");
  print(n);
  put_text(")");
}

void parenthesized_list(uint16_t cell) {
  put_text("(");
  print_list(cell);
  put_text(")");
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
  parenthesized(e);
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
  if (suffix == nullptr) parenthesized(d.a);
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
  parenthesized_list(f.b);
  qualifiers(d.x);
  if (f.a != 0 && !local) right(f.a);
  P.args = args;
}

}  // namespace

void print_list(uint16_t cell) {
  bool first = true;
  list(cell, &first);
}

void print(uint16_t n) {
  if (!descend()) return;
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
        parenthesized(d.a);
        put_text("...");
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
      parenthesized(d.a);
      if (d.x)
        parenthesized_list(d.b);
      else
        operand(d.b);
      break;
    case K_CALL:
      operand(d.a);
      parenthesized_list(d.b);
      break;
    case K_MEMBER:
      operand(d.a);
      put_text(d.x ? "->" : ".");
      print(d.b);
      break;
    case K_THROWS: {
      static const char* const CLAUSES[] = {" noexcept", " noexcept", " throw",
                                            " transaction_safe"};
      put_text(CLAUSES[d.x & 3]);
      if (d.x == 1)
        parenthesized(d.a);
      else if (d.x == 2)
        parenthesized_list(d.a);
      break;
    }
    case K_SIZEOF:
      put_text(DEMANGLE_TEXTS[d.x]);
      if (d.c)
        parenthesized(d.a);
      else
        operand(d.a);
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
  ascend();
}

}  // namespace dm

using namespace dm;

int32_t dm_print(uint16_t root, char* out, int32_t room, bool* cut) {
  P = {out, room, 0, 0, 0, false, false, 0, 0, false, 0, 0, 0};
  forget_scopes();
  print(root);
  *cut = P.cut;
  if (P.bad) return -1;
  return P.length;
}
