// The demangler: mangled names of every kind and the text c++filt prints for them, names it
// leaves as they are, the cut mark, and the bounds of its memory, depth and steps.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/names/demangle.h"

namespace {

std::string demangled(const std::string& name, int32_t room = 4096) {
  std::string out(static_cast<size_t>(room), '\0');
  int32_t length = DEMANGLE(name.data(), static_cast<int32_t>(name.size()), &out[0], room);
  EXPECT_GE(length, 0);
  EXPECT_LE(length, room);
  return out.substr(0, static_cast<size_t>(length));
}

struct Case {
  const char* mangled;
  const char* text;  // as c++filt prints it
};

// Grouped by what they exercise; each text is c++filt's (binutils 2.40).
const Case CASES[] = {
    // namespaces, classes, methods, static and anonymous-namespace functions
    {"_ZN4shop6Ledger5splitEi", "shop::Ledger::split(int)"},
    {"_ZN5probe5guardEii", "probe::guard(int, int)"},
    {"_ZN12_GLOBAL__N_11fEv", "(anonymous namespace)::f()"},
    {"_ZN4shopL8share_ofEii", "shop::share_of(int, int)"},
    {"_ZL1fv", "f()"},
    {"_ZNK4shop6Ledger5splitEi", "shop::Ledger::split(int) const"},
    {"_ZNKR1A1fEv", "A::f() const &"},
    {"_ZNO1A1fEv", "A::f() &&"},
    {"_ZN5ShopsL1xE", "Shops::x"},
    {"_ZN4shop6Ledger5splitE", "shop::Ledger::split"},
    // constructors, destructors, operators, conversions
    {"_ZN1AC2Ev", "A::A()"},
    {"_ZN1AD0Ev", "A::~A()"},
    {"_ZN1AIiEC1Ev", "A<int>::A()"},
    {"_ZN1AaSERKS_", "A::operator=(A const&)"},
    {"_ZN1AnwEj", "A::operator new(unsigned int)"},
    {"_ZN1AdaEPv", "A::operator delete[](void*)"},
    {"_ZN1AclEv", "A::operator()()"},
    {"_ZN1AixEi", "A::operator[](int)"},
    {"_ZN1AcviEv", "A::operator int()"},
    {"_ZN1AltIiEEbv", "bool A::operator< <int>()"},
    {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
    {"_ZN1A1fB5cxx11Ev", "A::f[abi:cxx11]()"},
    // templates, their parameters and arguments, packs, literals
    {"_Z1fIiEvT_", "void f<int>(int)"},
    {"_ZNK1AIiE1fIcEEvT_", "void A<int>::f<char>(char) const"},
    {"_Z1fIiiEvT_T0_", "void f<int, int>(int, int)"},
    {"_Z1fIJicEEvDpPT_", "void f<int, char>(int*, char*)"},
    {"_Z1fIJEEvv", "void f<>()"},
    {"_Z1fIiEvDpT_", "void f<int>((int)...)"},
    {"_Z1fILi3EEvv", "void f<3>()"},
    {"_Z1fILin3EEvv", "void f<-3>()"},
    {"_Z1fILj3EEvv", "void f<3u>()"},
    {"_Z1fILy3EEvv", "void f<3ull>()"},
    {"_Z1fILb1EEvv", "void f<true>()"},
    {"_Z1fILc65EEvv", "void f<(char)65>()"},
    {"_Z1fIL1E3EEvv", "void f<(E)3>()"},
    {"_Z1fIXadL_Z1gvEEEvv", "void f<&(g())>()"},
    {"_Z1fIXplLi1ELi2EEEvv", "void f<(1)+(2)>()"},
    {"_Z1fIiEDTplfp_fp_ET_", "decltype ({parm#1}+{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTcl1gfp_EET_", "decltype (g({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTsrT_1xET_", "decltype (int::x) f<int>(int)"},
    // substitutions and the standard abbreviations
    {"_Z1fN1a1bES0_", "f(a::b, a::b)"},
    {"_Z1fPKcS0_", "f(char const*, char const*)"},
    {"_Z1fPKcS_", "f(char const*, char const)"},
    {"_Z1fPFviES_", "f(void (*)(int), void (int))"},
    {"_Z1fSt6vectorIiSaIiEE", "f(std::vector<int, std::allocator<int> >)"},
    {"_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"},
    {"_ZNSsC1Ev",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::"
     "basic_string()"},
    {"_ZNSo5flushEv", "std::basic_ostream<char, std::char_traits<char> >::flush()"},
    {"_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc",
     "std::basic_ostream<char, std::char_traits<char> >& std::operator<< "
     "<std::char_traits<char> >(std::basic_ostream<char, std::char_traits<char> >&, "
     "char const*)"},
    // pointers, references, arrays, function and member pointers, qualifiers
    {"_Z1fPA3_i", "f(int (*) [3])"},
    {"_Z1fRA3_i", "f(int (&) [3])"},
    {"_Z1fA3_A4_i", "f(int [3][4])"},
    {"_Z1fPKFvvE", "f(void (*)() const)"},
    {"_Z1fM1AKFviE", "f(void (A::*)(int) const)"},
    {"_Z1fM1Ai", "f(int A::*)"},
    {"_Z1fPFPFviEcE", "f(void (*(*)(char))(int))"},
    {"_Z1fIiEPFviET_", "void (*f<int>(int))(int)"},
    {"_Z1fPU7stdcallFviE", "f(void ( stdcall*)(int))"},
    {"_Z1fPVKi", "f(int const volatile*)"},
    {"_Z1frPi", "f(int* restrict)"},
    {"_Z1fOi", "f(int&&)"},
    {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
    {"_Z1fiz", "f(int, ...)"},
    {"_Z1fDn", "f(decltype(nullptr))"},
    {"_Z1fCd", "f(double _Complex)"},
    {"_Z1fPDoFvvE", "f(void (*)() noexcept)"},
    {"_Z1fM1AKDoFvvRE", "f(void (A::*)() noexcept const &)"},
    {"_Z1fPDOLb1EEFvvE", "f(void (*)() noexcept(true))"},
    {"_Z1fPDwiEFvvE", "f(void (*)() throw(int))"},
    // local names, lambdas, unnamed types
    {"_ZZ1fvE1x", "f()::x"},
    {"_ZZ4mainE1x_1", "main::x"},
    {"_ZZ1fIiEvvE1x", "f<int>()::x"},
    {"_ZZ1fvENKUlvE_clEv", "f()::{lambda()#1}::operator()() const"},
    {"_ZZ1fvENUt_1xE", "f()::{unnamed type#1}::x"},
    {"_ZZ1fvEs", "f()::string literal"},
    // special names
    {"_ZTV1A", "vtable for A"},
    {"_ZTI1A", "typeinfo for A"},
    {"_ZTS1A", "typeinfo name for A"},
    {"_ZThn4_N1A1fEv", "non-virtual thunk to A::f()"},
    {"_ZTv0_n12_N1A1fEv", "virtual thunk to A::f()"},
    {"_ZGVZ1fvE1x", "guard variable for f()::x"},
    {"_ZTC1A0_1B", "construction vtable for B-in-A"},
    // the clones the compilers make, and a symbol's version
    {"_Z1fv.isra.0", "f() [clone .isra.0]"},
    {"_Z1fv.constprop.0.isra.0", "f() [clone .constprop.0] [clone .isra.0]"},
    {"_Z1fv.cold", "f() [clone .cold]"},
    {"_Z1fv.part.0", "f() [clone .part.0]"},
    {"_Z1fv.isra.0.cold", "f() [clone .isra.0] [clone .cold]"},
    {"_ZN1AD2Ev.cold", "A::~A() [clone .cold]"},
    {"_ZN1A1fEv.lto_priv.0", "A::f() [clone .lto_priv.0]"},
    {"_ZNSt5ctypeIcE2idE@GLIBCXX_3.4", "std::ctype<char>::id@GLIBCXX_3.4"},
};

TEST(Demangle, PrintsEveryKindOfNameAsCxxfiltDoes) {
  for (const Case& c : CASES) EXPECT_EQ(demangled(c.mangled), c.text) << c.mangled;
}

// Names that are not mangled, or not well formed, are printed as they are.
const char* const AS_THEY_ARE[] = {
    "main",           "share_of", "EXE_ENTRY", "_start", "_GLOBAL__sub_I_x.cpp", "_Z", "_Zv",
    "Z1fv",            // no underscore
    "_ZN4shop",        // ends inside a nested name
    "_Z1fS_",          // a substitution before any was made
    "_Z1fIiEvT0_",     // a template parameter beyond the arguments
    "_Z3fooi.",        // a clone suffix with no name
    "_Z1fv..a",        // nor here
    "_Z1fv.Cold",      // a suffix that is not a compiler's
    "_Z10fv",          // a length beyond the name
    "_Z1fPFviE!",      // a stray character
    "_ZN1AIiEcvT_Ev",  // a conversion's parameter that no argument of its own names
};

TEST(Demangle, LeavesNamesThatAreNotMangledOrNotWellFormedAsTheyAre) {
  for (const char* name : AS_THEY_ARE) EXPECT_EQ(demangled(name), name);
}

// A text longer than its room keeps room - 3 characters and the cut mark; one that fits keeps
// its length exactly.
TEST(Demangle, CutsATextLongerThanItsRoomWithTheMark) {
  const std::string name = "_ZN4shop6Ledger5splitEi";  // shop::Ledger::split(int): 24
  EXPECT_EQ(demangled(name, 24), "shop::Ledger::split(int)");
  EXPECT_EQ(demangled(name, 23), "shop::Ledger::split(...");
  EXPECT_EQ(demangled(name, 10), "shop::L...");
  EXPECT_EQ(demangled(name, 3), "...");
  EXPECT_EQ(demangled(name, 2), "sh");
  // a name left as it is, cut the same way
  EXPECT_EQ(demangled("a_rather_long_c_name", 10), "a_rathe...");
  EXPECT_EQ(demangled("exactly10!", 10), "exactly10!");
}

TEST(Demangle, AppendsInTheRoomTheLineHasLeft) {
  struct Append {
    int32_t before;  // characters the line holds already
    const char* name;
    const char* tail;  // what the line gains
  };
  const Append appends[] = {
      {0, "_ZN5probe5guardEii", "probe::guard(int, int)"},
      {240, "_ZN5probe5guardEii", "probe::guard..."},
      {252, "_ZN5probe5guardEii", "..."},
      {253, "_ZN5probe5guardEii", "pr"},
      {255, "_ZN5probe5guardEii", ""},
      {250, "main", "main"},
  };
  for (const Append& a : appends) {
    SHORTSTRING line;
    line.len = static_cast<uint8_t>(a.before);
    for (int32_t i = 0; i < a.before; ++i) line.text[i] = 'x';
    DEMANGLE_APPEND(&line, a.name, static_cast<int32_t>(std::string(a.name).size()));
    std::string text(line.text, line.len);
    EXPECT_EQ(text, std::string(static_cast<size_t>(a.before), 'x') + a.tail) << a.before;
  }
}

// Each built to defeat one bound: nesting deeper than the reader's, a name longer than it
// takes, more nodes than its pool, and substitutions that double the text at each step.
TEST(Demangle, StaysWithinItsBoundsForHostileNames) {
  std::string deep = "_Z1f";
  for (int i = 0; i < 250; ++i) deep += "PA1_";
  deep += "i";
  ASSERT_LE(deep.size(), static_cast<size_t>(DEMANGLE_MAX_NAME));
  EXPECT_EQ(demangled(deep, 255), deep.substr(0, 252) + "...");

  std::string long_name = "_Z1f";
  long_name += std::string(DEMANGLE_MAX_NAME, 'i');
  EXPECT_EQ(demangled(long_name, 255), long_name.substr(0, 252) + "...");

  // within the length, but every parameter takes nodes: the pool runs out first
  std::string wide = "_Z1f" + std::string(DEMANGLE_MAX_NAME - 4, 'i');
  EXPECT_EQ(demangled(wide, 255), wide.substr(0, 252) + "...");

  // f(b, a<b, b>, a<a<b, b>, a<b, b> >, ...): each parameter is the template a of the one
  // before it twice, named by its substitution, so the text doubles with each
  const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string doubling = "_Z1f1b1aIS_S_E";
  for (int k = 3; k <= 30; ++k) {
    std::string before = std::string("S") + DIGITS[k - 2] + "_";
    doubling += "S0_I" + before + before + "E";
  }
  const int32_t room = 1 << 20;
  std::string text = demangled(doubling, room);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  EXPECT_LT(text.size(), static_cast<size_t>(room)) << "stopped by the step count, not the room";
  EXPECT_EQ(text.compare(0, 28, "f(b, a<b, b>, a<a<b, b>, a<b"), 0) << text.substr(0, 60);
}

}  // namespace
