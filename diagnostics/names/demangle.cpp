// The run-time's demangler: DEMANGLE and its tables of fixed texts and operators; the reader
// (demangle_read, _names, _types) makes the tree of a name, the printer prints it.
#include "diagnostics/names/demangle.h"

#include "diagnostics/names/demangle_tree.h"

extern const char* const DEMANGLE_TEXTS[] = {
    "std",
    "(anonymous namespace)",
    "string literal",
    " _Complex",
    " _Imaginary",
    "...",
    // the builtin types, in the order of BUILTIN_LETTERS, then of BUILTIN_D_LETTERS
    "void",
    "wchar_t",
    "bool",
    "char",
    "signed char",
    "unsigned char",
    "short",
    "unsigned short",
    "int",
    "unsigned int",
    "long",
    "unsigned long",
    "long long",
    "unsigned long long",
    "__int128",
    "unsigned __int128",
    "float",
    "double",
    "long double",
    "__float128",
    "...",
    "decimal64",
    "decimal32",
    "decimal128",
    "half",
    "char32_t",
    "char16_t",
    "char8_t",
    "auto",
    "decltype(auto)",
    "decltype(nullptr)",
    // 37: the standard abbreviations and their constructors' names
    "std::allocator",
    "allocator",
    "std::basic_string",
    "basic_string",
    "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
    "std::basic_istream<char, std::char_traits<char> >",
    "basic_istream",
    "std::basic_ostream<char, std::char_traits<char> >",
    "basic_ostream",
    "std::basic_iostream<char, std::char_traits<char> >",
    "basic_iostream",
    // 48: the special names
    "vtable for ",
    "VTT for ",
    "typeinfo for ",
    "typeinfo name for ",
    "non-virtual thunk to ",
    "virtual thunk to ",
    "covariant return thunk to ",
    "guard variable for ",
    "TLS init function for ",
    "TLS wrapper function for ",
    "transaction clone for ",
    // 59: sizeof and its kin
    "sizeof ",
    "alignof ",
    "sizeof...",
    "sizeof ",
    "alignof ",
};

extern const dm_operator DEMANGLE_OPERATORS[] = {
    {"nw", 1, " new"},      {"na", 1, " new[]"}, {"dl", 1, " delete"}, {"da", 1, " delete[]"},
    {"aw", 1, " co_await"}, {"ps", 1, "+"},      {"ng", 1, "-"},       {"ad", 1, "&"},
    {"de", 1, "*"},         {"co", 1, "~"},      {"pl", 2, "+"},       {"mi", 2, "-"},
    {"ml", 2, "*"},         {"dv", 2, "/"},      {"rm", 2, "%"},       {"an", 2, "&"},
    {"or", 2, "|"},         {"eo", 2, "^"},      {"aS", 2, "="},       {"pL", 2, "+="},
    {"mI", 2, "-="},        {"mL", 2, "*="},     {"dV", 2, "/="},      {"rM", 2, "%="},
    {"aN", 2, "&="},        {"oR", 2, "|="},     {"eO", 2, "^="},      {"ls", 2, "<<"},
    {"rs", 2, ">>"},        {"lS", 2, "<<="},    {"rS", 2, ">>="},     {"eq", 2, "=="},
    {"ne", 2, "!="},        {"lt", 2, "<"},      {"gt", 2, ">"},       {"le", 2, "<="},
    {"ge", 2, ">="},        {"ss", 2, "<=>"},    {"nt", 1, "!"},       {"aa", 2, "&&"},
    {"oo", 2, "||"},        {"pp", 1, "++"},     {"mm", 1, "--"},      {"cm", 2, ","},
    {"pm", 2, "->*"},       {"pt", 2, "->"},     {"cl", 2, "()"},      {"ix", 2, "[]"},
    {"qu", 3, "?"},
};
extern const int32_t DEMANGLE_OPERATOR_COUNT =
    static_cast<int32_t>(sizeof DEMANGLE_OPERATORS / sizeof DEMANGLE_OPERATORS[0]);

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
    // whether the tree can be printed is decided on the whole text, not on the part that fits
    int32_t length = root != 0 ? dm_print(root, nullptr, 0x7FFFFFFF, &cut) : -1;
    if (length >= 0) length = dm_print(root, out, room, &cut);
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
