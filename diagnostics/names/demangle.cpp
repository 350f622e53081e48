// The demangler's reader: the Itanium C++ ABI's mangled names read into a tree of fixed nodes,
// with the tables of substitutions and template arguments the names refer back to.
#include "diagnostics/names/demangle.h"

#include "diagnostics/names/demangle_tree.h"

dm_tree DM_TREE;

namespace {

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
  uint16_t last_name;  // the last source name read outside template arguments: constructors
                       // take their name from it, as c++filt does
  bool in_lambda;   // T_ in a lambda's parameters names "auto"
  bool conversion;  // reading a conversion operator's type
  int32_t conversion_depth;  // the depth of its outermost type
};

reader R;

// The builtin types, by letter; their texts follow T_FIRST_BUILTIN in DEMANGLE_TEXTS.
const char BUILTIN_LETTERS[] = "vwbcahstijlmxynofdegz";
const char BUILTIN_D_LETTERS[] = "dfehisuacn";

// The standard abbreviations: a letter after S, its text, and the name of its constructors.
struct std_abbreviation {
  char letter;
  uint8_t text;
  uint8_t ctor_name;
};

}  // namespace

extern const char* const DEMANGLE_TEXTS[] = {
    "std",
    "(anonymous namespace)",
    "string literal",
    " _Complex",
    " _Imaginary",
    "...",
    // the builtin types, in the order of BUILTIN_LETTERS, then of BUILTIN_D_LETTERS
    "void", "wchar_t", "bool", "char", "signed char", "unsigned char", "short", "unsigned short",
    "int", "unsigned int", "long", "unsigned long", "long long", "unsigned long long", "__int128",
    "unsigned __int128", "float", "double", "long double", "__float128", "...",
    "decimal64", "decimal32", "decimal128", "half", "char32_t", "char16_t", "char8_t", "auto",
    "decltype(auto)", "decltype(nullptr)",
    // 37: the standard abbreviations and their constructors' names
    "std::allocator", "allocator", "std::basic_string", "basic_string",
    "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
    "std::basic_istream<char, std::char_traits<char> >", "basic_istream",
    "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream",
    "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream",
    // 48: the special names
    "vtable for ", "VTT for ", "typeinfo for ", "typeinfo name for ", "non-virtual thunk to ",
    "virtual thunk to ", "covariant return thunk to ", "guard variable for ",
    "TLS init function for ", "TLS wrapper function for ", "transaction clone for ",
    // 59: sizeof and its kin
    "sizeof ", "alignof ", "sizeof...", "sizeof ", "alignof ",
};

namespace {

const uint8_t TEXT_STD_ABBREVIATIONS = 37;
const uint8_t TEXT_SPECIAL = 48;
const uint8_t TEXT_SIZEOF = 59;

const std_abbreviation STD_ABBREVIATIONS[] = {
    {'a', TEXT_STD_ABBREVIATIONS + 0, TEXT_STD_ABBREVIATIONS + 1},
    {'b', TEXT_STD_ABBREVIATIONS + 2, TEXT_STD_ABBREVIATIONS + 3},
    {'s', TEXT_STD_ABBREVIATIONS + 4, TEXT_STD_ABBREVIATIONS + 3},
    {'i', TEXT_STD_ABBREVIATIONS + 5, TEXT_STD_ABBREVIATIONS + 6},
    {'o', TEXT_STD_ABBREVIATIONS + 7, TEXT_STD_ABBREVIATIONS + 8},
    {'d', TEXT_STD_ABBREVIATIONS + 9, TEXT_STD_ABBREVIATIONS + 10},
};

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

extern const dm_operator DEMANGLE_OPERATORS[] = {
    {"nw", 1, " new"}, {"na", 1, " new[]"}, {"dl", 1, " delete"}, {"da", 1, " delete[]"},
    {"aw", 1, " co_await"}, {"ps", 1, "+"}, {"ng", 1, "-"}, {"ad", 1, "&"}, {"de", 1, "*"},
    {"co", 1, "~"}, {"pl", 2, "+"}, {"mi", 2, "-"}, {"ml", 2, "*"}, {"dv", 2, "/"},
    {"rm", 2, "%"}, {"an", 2, "&"}, {"or", 2, "|"}, {"eo", 2, "^"}, {"aS", 2, "="},
    {"pL", 2, "+="}, {"mI", 2, "-="}, {"mL", 2, "*="}, {"dV", 2, "/="}, {"rM", 2, "%="},
    {"aN", 2, "&="}, {"oR", 2, "|="}, {"eO", 2, "^="}, {"ls", 2, "<<"}, {"rs", 2, ">>"},
    {"lS", 2, "<<="}, {"rS", 2, ">>="}, {"eq", 2, "=="}, {"ne", 2, "!="}, {"lt", 2, "<"},
    {"gt", 2, ">"}, {"le", 2, "<="}, {"ge", 2, ">="}, {"ss", 2, "<=>"}, {"nt", 1, "!"},
    {"aa", 2, "&&"}, {"oo", 2, "||"}, {"pp", 1, "++"}, {"mm", 1, "--"}, {"cm", 2, ","},
    {"pm", 2, "->*"}, {"pt", 2, "->"}, {"cl", 2, "()"}, {"ix", 2, "[]"}, {"qu", 3, "?"},
};
extern const int32_t DEMANGLE_OPERATOR_COUNT =
    static_cast<int32_t>(sizeof DEMANGLE_OPERATORS / sizeof DEMANGLE_OPERATORS[0]);

namespace {

// The place of c among letters, or -1 (also for the NUL that ends the name's bytes).
int32_t index_of(const char* letters, char c) {
  for (int32_t i = 0; c != 0 && letters[i] != 0; ++i)
    if (letters[i] == c) return i;
  return -1;
}

char peek(int32_t ahead = 0) {
  int32_t at = R.pos + ahead;
  return at < DM_TREE.length ? DM_TREE.name[at] : 0;
}

bool take(char c) {
  if (peek() != c) return false;
  ++R.pos;
  return true;
}

bool take2(const char* two) {
  if (peek() != two[0] || peek(1) != two[1]) return false;
  R.pos += 2;
  return true;
}

uint16_t fail() {
  R.bad = true;
  return 0;
}

uint16_t make(uint8_t kind, uint16_t a = 0, uint16_t b = 0, uint8_t x = 0, uint16_t c = 0) {
  if (R.bad || DM_TREE.count >= DM_MAX_NODES) return fail();
  uint16_t n = static_cast<uint16_t>(DM_TREE.count++);
  DM_TREE.nodes[n] = {kind, x, a, b, c};
  return n;
}

void add_substitution(uint16_t n) {
  if (R.bad || n == 0) return;
  if (R.sub_count >= MAX_SUBSTITUTIONS) {
    fail();
    return;
  }
  R.subs[R.sub_count++] = n;
}

// Appends item to the list whose last cell is *last (0: none yet); gives the first cell.
void append(uint16_t* first, uint16_t* last, uint16_t item) {
  uint16_t cell = make(K_LIST, item);
  if (cell == 0) return;
  if (*last == 0)
    *first = cell;
  else
    DM_TREE.nodes[*last].b = cell;
  *last = cell;
}

// A decimal number; gives -1 when there is none. Bounded by the name's length.
int32_t number() {
  if (peek() < '0' || peek() > '9') return -1;
  int32_t value = 0;
  while (peek() >= '0' && peek() <= '9') {
    value = value * 10 + (peek() - '0');
    ++R.pos;
    if (value > 0x7FFFFFF) return fail(), -1;
  }
  return value;
}

// The base-36 number of a substitution or a template parameter, up to its "_": "_" gives 0,
// "0_" 1, "A_" 11. Gives -1 when it is not well formed.
int32_t seq_id() {
  if (take('_')) return 0;
  int32_t value = 0;
  // bounded by the name's length and by the value's check
  while (peek() != '_') {
    char c = peek();
    int32_t digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 36 + digit;
    if (value > DM_MAX_NODES) return -1;
    ++R.pos;
  }
  ++R.pos;
  return value + 1;
}

// A <source-name>: its length, then its bytes.
uint16_t source_name() {
  int32_t length = number();
  if (length <= 0 || length > DM_TREE.length - R.pos) return fail();
  uint16_t at = static_cast<uint16_t>(R.pos);
  R.pos += length;
  // "_GLOBAL__N_1" names the anonymous namespace
  static const char ANONYMOUS[] = "_GLOBAL__N";
  bool anonymous = length >= 10;
  for (int32_t i = 0; anonymous && i < 10; ++i) anonymous = DM_TREE.name[at + i] == ANONYMOUS[i];
  if (anonymous)
    return R.last_name = make(K_TEXT, T_ANONYMOUS);
  return R.last_name = make(K_SOURCE, at, static_cast<uint16_t>(length));
}

bool enter() {
  if (++R.depth > DEMANGLE_MAX_DEPTH) fail();
  return !R.bad;
}

uint16_t leave(uint16_t n) {
  --R.depth;
  return R.bad ? 0 : n;
}

uint16_t type();
uint16_t encoding();
uint16_t expression();
uint16_t template_args();

// Abi tags after a name: B <source-name>, each wrapping the name before it.
uint16_t abi_tags(uint16_t n) {
  uint16_t last_name = R.last_name;
  // bounded by the name's length
  while (!R.bad && take('B')) n = make(K_ABI_TAG, n, source_name());
  R.last_name = last_name;
  return n;
}

int32_t operator_index() {
  for (int32_t i = 0; i < DEMANGLE_OPERATOR_COUNT; ++i)
    if (peek() == DEMANGLE_OPERATORS[i].code[0] && peek(1) == DEMANGLE_OPERATORS[i].code[1])
      return i;
  return -1;
}

// A discriminator of a local name: _ <digit> or __ <number> _; nothing printed.
void discriminator() {
  if (peek() != '_') return;
  if (peek(1) >= '0' && peek(1) <= '9') {
    R.pos += 2;
  } else if (peek(1) == '_') {
    R.pos += 2;
    if (number() < 0 || !take('_')) fail();
  }
}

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

// <substitution> after its 'S': a table entry or a standard abbreviation. Sets *abbreviation
// when it is one (abbreviations are never added to the table).
uint16_t substitution(bool* abbreviation) {
  *abbreviation = false;
  char c = peek();
  if (c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
    int32_t id = seq_id();
    if (id < 0 || id >= R.sub_count) return fail();
    return R.last_name = R.subs[id];
  }
  for (const std_abbreviation& s : STD_ABBREVIATIONS)
    if (c == s.letter) {
      ++R.pos;
      *abbreviation = true;
      return R.last_name = make(K_TEXT, s.text, s.ctor_name);
    }
  return fail();
}

// <template-param> after its 'T': bound to the current argument, or pending until the
// arguments are read; in a lambda's parameters, an unbound one is printed as auto.
uint16_t template_param() {
  int32_t id = seq_id();
  if (id < 0) return fail();
  uint16_t bound = 0, cell = R.args;
  for (int32_t i = 0; cell != 0 && i < id; ++i) cell = DM_TREE.nodes[cell].b;
  if (cell != 0) bound = DM_TREE.nodes[cell].a;
  uint16_t n = make(K_TPARAM, static_cast<uint16_t>(id), bound, R.in_lambda ? 1 : 0);
  if (bound == 0 && !R.in_lambda && R.pending_count < MAX_PENDING)
    R.pending[R.pending_count++] = n;
  return n;
}

// Binds the pending template parameters to the arguments just read.
void bind_pending() {
  for (int32_t i = 0; i < R.pending_count; ++i) {
    dm_node& p = DM_TREE.nodes[R.pending[i]];
    uint16_t cell = R.args;
    for (int32_t k = 0; cell != 0 && k < p.a; ++k) cell = DM_TREE.nodes[cell].b;
    if (cell != 0) p.b = DM_TREE.nodes[cell].a;
  }
  R.pending_count = 0;
}

// <expr-primary> after its 'L'.
uint16_t literal() {
  if (take2("_Z")) {
    uint16_t e = encoding();
    if (!take('E')) return fail();
    return e;
  }
  uint16_t t = type();
  uint8_t negative = take('n') ? 1 : 0;
  int32_t at = R.pos;
  // bounded by the name's length
  while (R.pos < DM_TREE.length && peek() != 'E') ++R.pos;
  if (!take('E')) return fail();
  uint16_t value = 0;
  if (R.pos - 1 > at)
    value = make(K_SOURCE, static_cast<uint16_t>(at), static_cast<uint16_t>(R.pos - 1 - at));
  return make(K_LITERAL, t, value, negative);
}

// <template-arg>
uint16_t template_arg() {
  if (take('X')) {
    uint16_t e = expression();
    if (!take('E')) return fail();
    return e;
  }
  if (take('L')) return literal();
  if (take('J')) {
    uint16_t first = 0, last = 0;
    // each pass reads at least one character or fails
    while (!R.bad && !take('E')) {
      if (R.pos >= DM_TREE.length) return fail();
      append(&first, &last, template_arg());
    }
    return make(K_PACK, first);
  }
  return type();
}

// <template-args> after its 'I', as a list.
uint16_t template_args() {
  if (!enter()) return 0;
  uint16_t first = 0, last = 0;
  uint16_t last_name = R.last_name;
  // each pass reads at least one character or fails
  while (!R.bad && !take('E')) {
    if (R.pos >= DM_TREE.length) return leave(fail());
    append(&first, &last, template_arg());
  }
  R.last_name = last_name;
  return leave(first);
}

// The arguments of a name's template become the ones T_ refers to.
uint16_t name_template_args() {
  uint16_t args = template_args();
  if (args == 0) return args;
  R.args = args;
  bind_pending();
  return args;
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
    if (last.kind == K_LOCAL && DM_TREE.nodes[tail].kind == K_NESTED)
      tail = DM_TREE.nodes[tail].b;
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
      if (take('F'))
        inner = function_type();
      else
        inner = type();
      t = make(K_QUAL, inner, 0, quals);
      break;
    }
    case 'P':
      ++R.pos;
      t = make(K_POINTER, type());
      break;
    case 'R':
      ++R.pos;
      t = make(K_LREF, type());
      break;
    case 'O':
      ++R.pos;
      t = make(K_RREF, type());
      break;
    case 'C':
      ++R.pos;
      t = make(K_SUFFIXED, type(), T_COMPLEX);
      break;
    case 'G':
      ++R.pos;
      t = make(K_SUFFIXED, type(), T_IMAGINARY);
      break;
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
        t = make(K_TEXT,
                 static_cast<uint16_t>(T_FIRST_BUILTIN + sizeof BUILTIN_LETTERS - 1 + dl));
        return leave(t);
      }
      if (d == 'p') {
        R.pos += 2;
        t = make(K_EXPANSION, type(), 0, 1);
      } else if (d == 't' || d == 'T') {
        R.pos += 2;
        t = make(K_DECLTYPE, expression());
        if (!take('E')) return leave(fail());
      } else if (d == 'x' || d == 'o' || d == 'O' || d == 'w') {
        // exception specifications of a function type: not printed
        return leave(fail());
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
    uint16_t first = 0, last = 0;
    // each pass reads at least one character or fails
    while (!R.bad && !take('E')) {
      if (R.pos >= DM_TREE.length) return leave(fail());
      append(&first, &last, expression());
    }
    return leave(make(K_CALL, callee, first));
  }
  if (take2("cv")) {
    uint16_t to = type();
    if (take('_')) {
      uint16_t first = 0, last = 0;
      // each pass reads at least one character or fails
      while (!R.bad && !take('E')) {
        if (R.pos >= DM_TREE.length) return leave(fail());
        append(&first, &last, expression());
      }
      return leave(make(K_CAST, to, first, 1));
    }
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
    uint8_t text = kind == 'h' ? TEXT_SPECIAL + 4 : kind == 'v' ? TEXT_SPECIAL + 5 : TEXT_SPECIAL + 6;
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
  if ((peek() == 'T' || (peek() == 'G' && peek(1) != 0)) && peek(1) != '_')
    return leave(special());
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

}  // namespace

uint16_t dm_read(const char* mangled, int32_t length) {
  DM_TREE.name = mangled;
  DM_TREE.length = length;
  DM_TREE.count = 1;
  DM_TREE.nodes[0] = {K_NONE, 0, 0, 0, 0};
  R.pos = 2;
  R.bad = false;
  R.depth = 0;
  R.sub_count = 0;
  R.args = 0;
  R.pending_count = 0;
  R.in_lambda = false;
  R.conversion = false;
  R.last_name = 0;
  uint16_t root = encoding();
  // clone suffixes: "." followed by a letter or "_", then ".<digits>" parts
  // bounded by the name's length: each pass takes at least one character
  while (!R.bad && R.pos < DM_TREE.length) {
    if (peek() != '.') return 0;
    char first = peek(1);
    if (!((first >= 'a' && first <= 'z') || first == '_' || (first >= '0' && first <= '9')))
      return 0;
    int32_t at = R.pos;
    ++R.pos;
    while (R.pos < DM_TREE.length && peek() != '.') {
      char c = peek();
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')))
        return 0;
      ++R.pos;
    }
    // ".isra.0": the number that follows belongs to the suffix
    while (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
      ++R.pos;
      while (peek() >= '0' && peek() <= '9') ++R.pos;
    }
    uint16_t suffix = make(K_SOURCE, static_cast<uint16_t>(at), static_cast<uint16_t>(R.pos - at));
    root = make(K_CLONE, root, suffix);
  }
  return R.bad ? 0 : root;
}

const char DEMANGLE_CUT_MARK[4] = "...";

// A C++ name as compilers write it: "_Z" then an encoding, whose first letter is one that an
// encoding begins with.
static bool is_mangled(const char* name, int32_t count) {
  return count > 2 && name[0] == '_' && name[1] == 'Z';
}

int32_t DEMANGLE(const char* name, int32_t count, char* out, int32_t room) {
  if (room <= 0) return 0;
  // "name@version": the version follows the name as it is
  int32_t at = 0;
  while (at < count && name[at] != '@') ++at;
  if (at > 0 && at <= DEMANGLE_MAX_NAME && is_mangled(name, at)) {
    uint16_t root = dm_read(name, at);
    bool cut = false;
    int32_t length = root != 0 ? dm_print(root, out, room, &cut) : -1;
    if (length >= 0 && at < count) {
      int32_t tail = count - at;
      if (tail > room - length) {
        tail = room - length;
        cut = true;
      }
      __builtin_memcpy(out + length, name + at, static_cast<uint32_t>(tail));
      length += tail;
    }
    if (length >= 0) {
      if (cut && room >= 3) {
        if (length > room - 3) length = room - 3;
        __builtin_memcpy(out + length, DEMANGLE_CUT_MARK, 3);
        length += 3;
      }
      return length;
    }
  }
  // not mangled, or not well formed: as it is
  int32_t length = count < room ? count : room;
  __builtin_memcpy(out, name, static_cast<uint32_t>(length));
  if (count > room && room >= 3) __builtin_memcpy(out + room - 3, DEMANGLE_CUT_MARK, 3);
  return length;
}

void DEMANGLE_APPEND(SHORTSTRING* line, const char* name, int32_t count) {
  int32_t room = SHORTSTRING_MAX - line->len;
  line->len = static_cast<uint8_t>(line->len + DEMANGLE(name, count, line->text + line->len, room));
}
