// The demangler's reader: the state of one name, the helpers every production uses, the
// substitutions, template parameters and arguments the names refer back to, and dm_read.
#include "diagnostics/names/demangle_reader.h"

FAULT_PATH_BUFFER dm_tree DM_TREE;

namespace dm {

FAULT_PATH_BUFFER reader R;

namespace {

// The standard abbreviations: a letter after S, its text, and the name of its constructors.
struct std_abbreviation {
  char letter;
  uint8_t text;
  uint8_t ctor_name;
};

const std_abbreviation STD_ABBREVIATIONS[] = {
    {'a', TEXT_STD_ABBREVIATIONS + 0, TEXT_STD_ABBREVIATIONS + 1},
    {'b', TEXT_STD_ABBREVIATIONS + 2, TEXT_STD_ABBREVIATIONS + 3},
    {'s', TEXT_STD_ABBREVIATIONS + 4, TEXT_STD_ABBREVIATIONS + 3},
    {'i', TEXT_STD_ABBREVIATIONS + 5, TEXT_STD_ABBREVIATIONS + 6},
    {'o', TEXT_STD_ABBREVIATIONS + 7, TEXT_STD_ABBREVIATIONS + 8},
    {'d', TEXT_STD_ABBREVIATIONS + 9, TEXT_STD_ABBREVIATIONS + 10},
};

}  // namespace

// The place of c among letters, or -1 (also for the NUL that ends the name's bytes).
int32_t index_of(const char* letters, char c) {
  for (int32_t i = 0; c != 0 && letters[i] != 0; ++i)
    if (letters[i] == c) return i;
  return -1;
}

char peek(int32_t ahead) {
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

uint16_t make(uint8_t kind, uint16_t a, uint16_t b, uint8_t x, uint16_t c) {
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

uint16_t list_to_end(uint16_t (*item)()) {
  uint16_t first = 0, last = 0;
  // each pass reads at least one character or fails
  while (!R.bad && !take('E')) {
    if (R.pos >= DM_TREE.length) return fail();
    append(&first, &last, item());
  }
  return first;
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
  if (anonymous) return R.last_name = make(K_TEXT, T_ANONYMOUS);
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
  if (bound == 0 && !R.in_lambda && R.pending_count < MAX_PENDING) R.pending[R.pending_count++] = n;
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
  if (take('J')) return make(K_PACK, list_to_end(template_arg));
  return type();
}

// <template-args> after its 'I', as a list.
uint16_t template_args() {
  if (!enter()) return 0;
  uint16_t last_name = R.last_name;
  uint16_t first = list_to_end(template_arg);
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

}  // namespace dm

using namespace dm;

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
