// The demangler's reader, names: encodings, nested and local names, unqualified names
// (constructors, operators, lambdas), parameter lists and the special names.
#include "diagnostics/names/demangle_reader.h"

namespace dm {

namespace {

// The special names after T or G: their letters and the index of their text.
struct special_name {
  char code[3];
  uint8_t text;
  bool type;  // followed by a type; otherwise by a name or an encoding
};
const special_name SPECIAL_NAMES[] = {
    {"TV", TEXT_SPECIAL + 0, true},  {"TT", TEXT_SPECIAL + 1, true},
    {"TI", TEXT_SPECIAL + 2, true},  {"TS", TEXT_SPECIAL + 3, true},
    {"GV", TEXT_SPECIAL + 7, false}, {"TH", TEXT_SPECIAL + 8, false},
    {"TW", TEXT_SPECIAL + 9, false},
};

}  // namespace

// The parameter types up to 'E', a clone suffix or the name's end, as a list; a lone void
// gives the empty list.
uint16_t parameter_list() {
  uint16_t first = 0, last = 0;
  // each pass reads at least one character or fails
  while (!R.bad) {
    if (R.pos >= DM_TREE.length || peek() == '.' || peek() == 'E') break;
    if ((peek() == 'R' || peek() == 'O') && peek(1) == 'E') break;
    append(&first, &last, type());
  }
  if (first != 0 && DM_TREE.nodes[first].b == 0) {
    const dm_node& only = DM_TREE.nodes[DM_TREE.nodes[first].a];
    if (only.kind == K_TEXT && only.a == T_FIRST_BUILTIN) return 0;
  }
  if (first == 0) fail();
  return first;
}

// <unqualified-name>; scope is the name it lies in (for constructors), or 0.
uint16_t unqualified_name(uint16_t scope) {
  if (!enter()) return 0;
  uint16_t n = 0;
  char c = peek();
  if (c == 'L') {
    // a static function or object: "L" <source-name>, internal linkage, printed the same
    ++R.pos;
    n = source_name();
  } else if (c >= '0' && c <= '9') {
    n = source_name();
  } else if (c == 'C' && peek(1) != 'I') {
    if (scope == 0 || peek(1) < '1' || peek(1) > '5') return leave(fail());
    R.pos += 2;
    n = make(K_CTOR, R.last_name);
  } else if (c == 'C' && peek(1) == 'I') {
    // an inheriting constructor: CI1 <base class type>
    if (scope == 0) return leave(fail());
    R.pos += 3;
    type();  // the base class, whose name it takes
    n = make(K_CTOR, R.last_name);
  } else if (c == 'D' && peek(1) >= '0' && peek(1) <= '5') {
    if (scope == 0) return leave(fail());
    R.pos += 2;
    n = make(K_DTOR, R.last_name);
  } else if (c == 'U' && peek(1) == 't') {
    R.pos += 2;
    int32_t count = peek() == '_' ? 0 : number() + 1;
    if (!take('_')) return leave(fail());
    n = make(K_UNNAMED, 0, static_cast<uint16_t>(count + 1));
  } else if (c == 'U' && peek(1) == 'l') {
    R.pos += 2;
    bool outer = R.in_lambda;
    R.in_lambda = true;
    uint16_t params = parameter_list();
    R.in_lambda = outer;
    if (!take('E')) return leave(fail());
    int32_t count = peek() == '_' ? 0 : number() + 1;
    if (!take('_')) return leave(fail());
    n = make(K_LAMBDA, params, static_cast<uint16_t>(count + 1));
  } else if (c == 'c' && peek(1) == 'v') {
    R.pos += 2;
    // the template arguments after the type are the operator's own, and its type names
    // them only as a whole
    uint16_t args = R.args;
    R.args = 0;
    R.conversion = true;
    R.conversion_depth = R.depth + 1;
    n = make(K_CONVERSION, type());
    R.conversion = false;
    R.args = args;
  } else if (c == 'l' && peek(1) == 'i') {
    R.pos += 2;
    n = make(K_LITERAL_OP, source_name());
  } else {
    int32_t op = operator_index();
    if (op < 0) return leave(fail());
    R.pos += 2;
    n = make(K_OPERATOR, static_cast<uint16_t>(op));
  }
  return leave(abi_tags(n));
}

// <nested-name> after its 'N'; *quals gets the method's qualifiers. Every prefix is a
// substitution, the whole name is not.
uint16_t nested_name(uint8_t* quals) {
  *quals = 0;
  // bounded: each takes one letter
  for (;;) {
    if (take('r'))
      *quals |= Q_RESTRICT;
    else if (take('V'))
      *quals |= Q_VOLATILE;
    else if (take('K'))
      *quals |= Q_CONST;
    else
      break;
  }
  if (take('R')) *quals |= Q_LREF;
  if (take('O')) *quals |= Q_RREF;
  uint16_t so_far = 0;
  // each pass reads at least one character or fails
  while (!R.bad && !take('E')) {
    if (R.pos >= DM_TREE.length) return fail();
    uint16_t next = 0;
    if (peek() == 'S' && peek(1) == 't') {
      if (so_far != 0) return fail();
      R.pos += 2;
      so_far = make(K_TEXT, T_STD);
      continue;
    }
    if (peek() == 'I') {
      if (so_far == 0) return fail();
      ++R.pos;
      so_far = make(K_TEMPLATE, so_far, name_template_args());
      if (peek() != 'E') add_substitution(so_far);
      continue;
    }
    if (take('S')) {
      if (so_far != 0) return fail();
      bool abbreviation;
      so_far = substitution(&abbreviation);
      continue;
    }
    if (take('T')) {
      if (so_far != 0) return fail();
      so_far = template_param();
      add_substitution(so_far);
      continue;
    }
    if (peek() == 'D' && (peek(1) == 't' || peek(1) == 'T')) {
      if (so_far != 0) return fail();
      so_far = type();
      continue;
    }
    if (peek() == 'M') {
      // the closure of a member's initializer: the prefix is the member
      ++R.pos;
      continue;
    }
    next = unqualified_name(so_far);
    so_far = so_far == 0 ? next : make(K_NESTED, so_far, next);
    if (peek() != 'E') add_substitution(so_far);
  }
  if (so_far == 0) return fail();
  return so_far;
}

// <local-name> after its 'Z'.
uint16_t local_name() {
  uint16_t outer_args = R.args;
  uint16_t function = encoding();
  R.args = outer_args;
  if (!take('E')) return fail();
  if (take('s')) {
    discriminator();
    return make(K_LOCAL, function, make(K_TEXT, T_STRING_LITERAL));
  }
  if (take('d')) {
    // a default argument's scope: d [<parameter number>] _
    number();
    if (!take('_')) return fail();
  }
  uint8_t quals = 0;
  uint16_t entity = 0;
  if (take('N')) {
    entity = nested_name(&quals);
  } else {
    entity = unqualified_name(0);
    if (peek() == 'I') {
      add_substitution(entity);
      ++R.pos;
      entity = make(K_TEMPLATE, entity, name_template_args());
    }
  }
  discriminator();
  return make(K_LOCAL, function, entity, quals);
}

// <name>; *quals gets a method's qualifiers, *templated whether it ends in template arguments.
uint16_t name(uint8_t* quals, bool* templated) {
  if (!enter()) return 0;
  *quals = 0;
  *templated = false;
  uint16_t n = 0;
  if (take('N')) {
    n = nested_name(quals);
  } else if (take('Z')) {
    n = local_name();
    *quals = DM_TREE.nodes[n].x;
  } else {
    bool abbreviation = false;
    if (take2("St")) {
      n = make(K_NESTED, make(K_TEXT, T_STD), unqualified_name(0));
    } else if (peek() == 'S' && peek(1) != 't') {
      ++R.pos;
      n = substitution(&abbreviation);
      if (peek() != 'I') return leave(fail());
    } else {
      n = unqualified_name(0);
    }
    if (peek() == 'I') {
      if (!abbreviation) add_substitution(n);
      ++R.pos;
      n = make(K_TEMPLATE, n, name_template_args());
    }
  }
  if (!R.bad) {
    const dm_node& last = DM_TREE.nodes[n];
    uint16_t tail = last.kind == K_NESTED ? last.b : last.kind == K_LOCAL ? last.b : n;
    if (last.kind == K_LOCAL && DM_TREE.nodes[tail].kind == K_NESTED) tail = DM_TREE.nodes[tail].b;
    *templated = DM_TREE.nodes[tail].kind == K_TEMPLATE;
    if (*templated) {
      uint16_t inner_node = DM_TREE.nodes[tail].a;
      if (DM_TREE.nodes[inner_node].kind == K_NESTED) inner_node = DM_TREE.nodes[inner_node].b;
      uint8_t inner = DM_TREE.nodes[inner_node].kind;
      // constructors, destructors and conversions have no return type
      if (inner == K_CTOR || inner == K_DTOR || inner == K_CONVERSION) *templated = false;
    }
  }
  return leave(n);
}

// <special-name> after its 'T' or 'G' (not yet taken).
uint16_t special() {
  for (const special_name& s : SPECIAL_NAMES)
    if (take2(s.code)) {
      uint16_t entity = 0;
      if (s.type) {
        entity = type();
      } else {
        uint8_t quals;
        bool templated;
        entity = name(&quals, &templated);
      }
      return make(K_SPECIAL, entity, 0, s.text);
    }
  if (take2("TC")) {
    uint16_t derived = type();
    if (number() < 0 || !take('_')) return fail();
    return make(K_CTOR_VTABLE, derived, type());
  }
  // thunks: Th <offset> _, Tv <offset> _ <offset> _, Tc with two such offsets
  if (peek() == 'T' && (peek(1) == 'h' || peek(1) == 'v' || peek(1) == 'c')) {
    char kind = peek(1);
    R.pos += 2;
    int32_t offsets = kind == 'c' ? 2 : 1;
    for (int32_t i = 0; i < offsets; ++i) {
      char form = kind == 'c' ? peek() : kind;
      if (kind == 'c' && !take('h') && !take('v')) return fail();
      int32_t parts = form == 'v' ? 2 : 1;
      for (int32_t k = 0; k < parts; ++k) {
        take('n');
        if (number() < 0 || !take('_')) return fail();
      }
    }
    uint8_t text = kind == 'h'   ? TEXT_SPECIAL + 4
                   : kind == 'v' ? TEXT_SPECIAL + 5
                                 : TEXT_SPECIAL + 6;
    return make(K_SPECIAL, encoding(), 0, text);
  }
  if (take2("GT")) {
    if (!take('n') && !take('t')) return fail();
    return make(K_SPECIAL, encoding(), 0, TEXT_SPECIAL + 10);
  }
  return fail();
}

// <encoding>: a function's name with its type, a data name, or a special name.
uint16_t encoding() {
  if (!enter()) return 0;
  if ((peek() == 'T' || (peek() == 'G' && peek(1) != 0)) && peek(1) != '_') return leave(special());
  uint8_t quals;
  bool templated;
  uint16_t outer_args = R.args;
  uint16_t n = name(&quals, &templated);
  if (R.bad) return leave(0);
  // data, or the function that holds a local name, ends here
  uint16_t own_args = R.args != outer_args ? R.args : 0;
  if (R.pos >= DM_TREE.length || peek() == 'E' || peek() == '.') {
    if (!templated) R.args = outer_args;
    return leave(make(K_ENCODING, n, 0, quals, own_args));
  }
  uint16_t result = templated ? type() : 0;
  uint16_t params = parameter_list();
  uint16_t function = make(K_FUNCTION, result, params);
  return leave(make(K_ENCODING, n, function, quals, own_args));
}

}  // namespace dm
