// The demangler's reader, types: builtin and qualified types, pointers, references, arrays,
// functions, member pointers, template parameters, decltype, and the expressions inside them.
#include "diagnostics/names/demangle_reader.h"

namespace dm {

namespace {

// The builtin types, by letter; their texts follow T_FIRST_BUILTIN in DEMANGLE_TEXTS.
const char BUILTIN_LETTERS[] = "vwbcahstijlmxynofdegz";
const char BUILTIN_D_LETTERS[] = "dfehisuacn";

// The types that one letter makes of the type after it, in the order of WRAPPER_LETTERS.
struct wrapper {
  uint8_t kind;
  uint8_t text;  // K_SUFFIXED: the fixed text that follows the type
};
const char WRAPPER_LETTERS[] = "PROCG";
const wrapper WRAPPERS[] = {
    {K_POINTER, 0}, {K_LREF, 0}, {K_RREF, 0}, {K_SUFFIXED, T_COMPLEX}, {K_SUFFIXED, T_IMAGINARY},
};

}  // namespace

// A class or enumeration named where a type stands; its template arguments are not the ones
// that T_ refers to.
uint16_t class_type() {
  uint8_t quals;
  bool templated;
  uint16_t args = R.args;
  uint16_t n = name(&quals, &templated);
  R.args = args;
  return n;
}

// <function-type> after its 'F'.
uint16_t function_type() {
  take('Y');
  uint16_t result = type();
  uint16_t params = parameter_list();
  uint8_t quals = 0;
  if (take('R'))
    quals = Q_LREF;
  else if (take('O'))
    quals = Q_RREF;
  if (!take('E')) return fail();
  return make(K_FUNCTION, result, params, quals);
}

// A function type, after the noexcept or throw clause that may come first: Do (noexcept),
// DO <expression> E (noexcept(...)), Dw <type>+ E (throw(...)), Dx (transaction_safe).
uint16_t clause_function_type() {
  uint16_t spec = 0;
  if (take2("Do")) {
    spec = make(K_THROWS, 0, 0, 0);
  } else if (take2("DO")) {
    spec = make(K_THROWS, expression(), 0, 1);
    if (!take('E')) return fail();
  } else if (take2("Dw")) {
    spec = make(K_THROWS, list_to_end(type), 0, 2);
  } else if (take2("Dx")) {
    spec = make(K_THROWS, 0, 0, 3);
  }
  if (!take('F')) return fail();
  uint16_t f = function_type();
  if (f != 0) DM_TREE.nodes[f].c = spec;
  return f;
}

// <type>; every type but a builtin one and an abbreviation is added to the table.
uint16_t type() {
  if (!enter()) return 0;
  uint16_t t = 0;
  bool substitutable = true;
  char c = peek();
  int32_t builtin = index_of(BUILTIN_LETTERS, c);
  if (builtin >= 0) {
    ++R.pos;
    t = make(K_TEXT, static_cast<uint16_t>(T_FIRST_BUILTIN + builtin));
    return leave(t);
  }
  switch (c) {
    case 'r':
    case 'V':
    case 'K': {
      uint8_t quals = 0;
      // bounded: each takes one letter
      for (;;) {
        if (take('r'))
          quals |= Q_RESTRICT;
        else if (take('V'))
          quals |= Q_VOLATILE;
        else if (take('K'))
          quals |= Q_CONST;
        else
          break;
      }
      // a function type's qualifiers are its own: one substitution for the two
      uint16_t inner = 0;
      if (peek() == 'F' || (peek() == 'D' && index_of("oOwx", peek(1)) >= 0))
        inner = clause_function_type();
      else
        inner = type();
      t = make(K_QUAL, inner, 0, quals);
      break;
    }
    case 'P':
    case 'R':
    case 'O':
    case 'C':
    case 'G': {
      ++R.pos;
      const wrapper& w = WRAPPERS[index_of(WRAPPER_LETTERS, c)];
      t = make(w.kind, type(), w.text);
      break;
    }
    case 'F':
      ++R.pos;
      t = function_type();
      break;
    case 'A': {
      ++R.pos;
      uint16_t dimension = 0;
      if (peek() >= '0' && peek() <= '9') {
        int32_t at = R.pos;
        number();
        dimension = make(K_SOURCE, static_cast<uint16_t>(at), static_cast<uint16_t>(R.pos - at));
      } else if (peek() != '_') {
        dimension = expression();
      }
      if (!take('_')) return leave(fail());
      t = make(K_ARRAY, type(), dimension);
      break;
    }
    case 'M': {
      ++R.pos;
      uint16_t cls = type();
      t = make(K_MEMBER_PTR, cls, type());
      break;
    }
    case 'T':
      ++R.pos;
      if (R.conversion && R.depth != R.conversion_depth) return leave(fail());
      t = template_param();
      if (peek() == 'I' && !R.conversion) {
        add_substitution(t);
        ++R.pos;
        t = make(K_TEMPLATE, t, template_args());
      }
      break;
    case 'U': {
      ++R.pos;
      uint16_t qualifier = source_name();
      if (peek() == 'I') {
        ++R.pos;
        qualifier = make(K_TEMPLATE, qualifier, template_args());
      }
      t = make(K_VENDOR_QUAL, type(), qualifier);
      break;
    }
    case 'S':
      if (peek(1) == 't') {
        t = class_type();
        break;
      }
      {
        ++R.pos;
        bool abbreviation;
        t = substitution(&abbreviation);
        if (peek() == 'I') {
          ++R.pos;
          t = make(K_TEMPLATE, t, template_args());
        } else {
          substitutable = false;
        }
      }
      break;
    case 'D': {
      char d = peek(1);
      int32_t dl = index_of(BUILTIN_D_LETTERS, d);
      if (dl >= 0) {
        R.pos += 2;
        t = make(K_TEXT, static_cast<uint16_t>(T_FIRST_BUILTIN + sizeof BUILTIN_LETTERS - 1 + dl));
        return leave(t);
      }
      if (d == 'p') {
        R.pos += 2;
        t = make(K_EXPANSION, type(), 0, 1);
      } else if (d == 't' || d == 'T') {
        R.pos += 2;
        t = make(K_DECLTYPE, expression());
        if (!take('E')) return leave(fail());
      } else if (index_of("oOwx", d) >= 0) {
        t = clause_function_type();
      } else {
        return leave(fail());
      }
      break;
    }
    case 'u':
      ++R.pos;
      t = source_name();
      break;
    default:
      if ((c >= '0' && c <= '9') || c == 'N' || c == 'Z') {
        t = class_type();
        break;
      }
      return leave(fail());
  }
  if (substitutable) add_substitution(t);
  return leave(t);
}

// A name with the template arguments that may follow it, in an expression.
uint16_t simple_id() {
  uint16_t n = unqualified_name(0);
  if (take('I')) n = make(K_TEMPLATE, n, template_args());
  return n;
}

// A name in an expression: <unresolved-name>. "sr" scopes it: by a type (a template
// parameter, a decltype, a substitution), by names up to 'E', or by both ("srN").
uint16_t unresolved_name() {
  if (!take2("sr")) return simple_id();
  uint16_t scope = 0;
  bool levels = true, nested = false;
  if (take('N')) {
    // read as a nested name would be: every level is a substitution
    scope = type();
    nested = true;
  } else if (peek() >= '0' && peek() <= '9') {
    scope = simple_id();
  } else {
    scope = type();
    levels = false;
  }
  // each pass reads at least one character or fails
  while (levels && !R.bad && !take('E')) {
    if (R.pos >= DM_TREE.length) return fail();
    uint16_t level = unqualified_name(0);
    scope = make(K_NESTED, scope, level);
    if (take('I')) {
      if (nested) add_substitution(scope);
      scope = make(K_TEMPLATE, scope, template_args());
    }
    if (nested) add_substitution(scope);
  }
  return make(K_NESTED, scope, simple_id());
}

// <expression>: the forms of decltype and of template arguments that compilers write; any
// other makes the name not well formed.
uint16_t expression() {
  if (!enter()) return 0;
  uint16_t e = 0;
  if (take('L')) return leave(literal());
  if (take('T')) return leave(template_param());
  if (take2("fp")) {
    // fp [<cv-qualifiers>] [<number>] _
    while (take('K') || take('V') || take('r')) {
    }
    int32_t n = peek() == '_' ? 0 : number() + 1;
    if (!take('_')) return leave(fail());
    return leave(make(K_FPARAM, static_cast<uint16_t>(n + 1)));
  }
  if (take2("cl")) {
    uint16_t callee = expression();
    return leave(make(K_CALL, callee, list_to_end(expression)));
  }
  if (take2("cv")) {
    uint16_t to = type();
    if (take('_')) return leave(make(K_CAST, to, list_to_end(expression), 1));
    return leave(make(K_CAST, to, expression()));
  }
  if (take2("dt") || (peek() == 'p' && peek(1) == 't' && (R.pos += 2))) {
    bool arrow = DM_TREE.name[R.pos - 2] == 'p';
    uint16_t object = expression();
    return leave(make(K_MEMBER, object, unresolved_name(), arrow ? 1 : 0));
  }
  if (take2("st")) return leave(make(K_SIZEOF, type(), 0, TEXT_SIZEOF, 1));
  if (take2("sz")) return leave(make(K_SIZEOF, expression(), 0, TEXT_SIZEOF));
  if (take2("at")) return leave(make(K_SIZEOF, type(), 0, TEXT_SIZEOF + 1, 1));
  if (take2("az")) return leave(make(K_SIZEOF, expression(), 0, TEXT_SIZEOF + 1));
  if (take2("sp")) return leave(make(K_EXPANSION, expression()));
  int32_t op = operator_index();
  if (op >= 0) {
    R.pos += 2;
    const dm_operator& o = DEMANGLE_OPERATORS[op];
    if (o.text[0] == ' ') return leave(fail());  // new and delete expressions
    uint16_t a = expression();
    uint16_t b = o.arity > 1 ? expression() : 0;
    uint16_t c = o.arity > 2 ? expression() : 0;
    return leave(make(K_EXPRESSION, a, b, static_cast<uint8_t>(op), c));
  }
  if ((peek() >= '0' && peek() <= '9') || (peek() == 's' && peek(1) == 'r'))
    e = unresolved_name();
  else
    return leave(fail());
  return leave(e);
}

}  // namespace dm
