// Tests of the build's stabs writer on small assemblies: the entries it writes for functions,
// lines and included files, and what it drops or passes through unchanged.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/stabsgen/asmtext.cpp"
#include "tools/stabsgen/stabsgen.cpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string rewritten(const std::string& assembly, const std::string& prefix = "") {
  const stabsgen::Result result = stabsgen::rewrite(assembly, {"", prefix});
  EXPECT_TRUE(result.ok) << result.error;
  return result.assembly;
}

// The stab directives of the output, in order, with single blanks: `.stabn 68,0,4,.Lstabs_2-f`.
std::vector<std::string> stabs_of(const std::string& output) {
  std::vector<std::string> stabs;
  for (std::string line : lines_of(output)) {
    line = stabsgen::trim(line);
    if (!stabsgen::starts_with(line, ".stab")) continue;
    line[line.find('\t')] = ' ';
    stabs.push_back(line);
  }
  return stabs;
}

// The line after LABEL's definition, and the one before it.
std::string line_after(const std::string& output, const std::string& label, int offset = 1) {
  const std::vector<std::string> lines = lines_of(output);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == label + ":" && i + offset < lines.size()) return lines[i + offset];
  return "no " + label;
}

std::string code_at(const std::string& output, const std::string& label) {
  return stabsgen::trim(line_after(output, label));
}

// One program of two functions as three compilers write it: f (global, lines 3, 4 and 4
// again) and the static g (line 8). All three must give the same entries.
struct Style {
  const char* name;
  const char* prefix;  // of C names
  const char* f;       // the labels of f and g
  const char* g;
  const char* assembly;
};

const Style STYLES[] = {
    {"gcc_elf", "", "f", "g",
     "\t.file\t\"two.cpp\"\n"
     "\t.text\n"
     ".Ltext0:\n"
     "\t.cfi_sections\t.debug_frame\n"
     "\t.file 0 \"/build\" \"two.cpp\"\n"
     "\t.globl\tf\n"
     "\t.type\tf, @function\n"
     "f:\n"
     ".LFB0:\n"
     "\t.file 1 \"two.cpp\"\n"
     "\t.loc 1 3 12\n"
     "\t.cfi_startproc\n"
     "\tpushl\t%ebp\n"
     "\t.cfi_def_cfa_offset 8\n"
     "\t.loc 1 4 3\n"
     "\tcall\tx\n"
     "\t.loc 1 4 20\n"
     "\tcall\ty\n"
     "\tret\n"
     "\t.cfi_endproc\n"
     ".LFE0:\n"
     "\t.size\tf, .-f\n"
     "\t.type\tg, @function\n"
     "g:\n"
     "\t.loc 1 8 1\n"
     "\tret\n"
     "\t.size\tg, .-g\n"
     ".Letext0:\n"
     "\t.section\t.debug_info,\"\",@progbits\n"
     ".Ldebug_info0:\n"
     "\t.long\t0x58\n"
     "\t.long\t.Ltext0\n"
     "\t.section\t.debug_line,\"\",@progbits\n"
     ".Ldebug_line0:\n"
     "\t.ident\t\"GCC: 12\"\n"
     "\t.section\t.note.GNU-stack,\"\",@progbits\n"},
    {"clang_elf", "", "f", "g",
     "\t.text\n"
     "\t.file\t\"two.cpp\"\n"
     "\t.file\t0 \"/build\" \"two.cpp\" md5 0x0123456789abcdef0123456789abcdef\n"
     "\t.globl\tf                               # -- Begin function f\n"
     "\t.p2align\t4, 0x90\n"
     "\t.type\tf,@function\n"
     "f:                                      # @f\n"
     ".Lfunc_begin0:\n"
     "\t.loc\t0 3 0                           # two.cpp:3:0\n"
     "\t.cfi_sections .debug_frame\n"
     "\t.cfi_startproc\n"
     "# %bb.0:\n"
     "\tpushl\t%ebp\n"
     ".Ltmp0:\n"
     "\t.loc\t0 4 3 prologue_end              # two.cpp:4:3\n"
     "\tcall\tx\n"
     "\t.loc\t0 4 20 is_stmt 0                # two.cpp:4:20\n"
     "\tcall\ty\n"
     "\tretl\n"
     ".Lfunc_end0:\n"
     "\t.size\tf, .Lfunc_end0-f\n"
     "\t.cfi_endproc\n"
     "\t.p2align\t4, 0x90\n"
     "\t.type\tg,@function\n"
     "g:\n"
     "\t.loc\t0 8 0 is_stmt 1\n"
     "\tretl\n"
     "\t.section\t.debug_abbrev,\"\",@progbits\n"
     "\t.byte\t1                               # Abbreviation Code\n"
     "\t.section\t.debug_str,\"MS\",@progbits,1\n"
     ".Linfo_string0:\n"
     "\t.asciz\t\"two.cpp\"\n"
     "\t.ident\t\"clang version 14\"\n"
     "\t.section\t\".note.GNU-stack\",\"\",@progbits\n"},
    {"mingw_coff", "_", "_f", "_g",
     "\t.file\t\"two.cpp\"\n"
     "\t.text\n"
     "Ltext0:\n"
     "\t.cfi_sections\t.debug_frame\n"
     "\t.globl\t_f\n"
     "\t.def\t_f;\t.scl\t2;\t.type\t32;\t.endef\n"
     "_f:\n"
     "\t.file 1 \"two.cpp\"\n"
     "\t.loc 1 3 12\n"
     "\t.cfi_startproc\n"
     "\tpushl\t%ebp\n"
     "\t.loc 1 4 3\n"
     "\tcall\t_x\n"
     "\t.loc 1 4 20\n"
     "\tcall\t_y\n"
     "\tret\n"
     "\t.cfi_endproc\n"
     "\t.def\t_g;\t.scl\t3;\t.type\t32;\t.endef\n"
     "_g:\n"
     "\t.loc 1 8 1\n"
     "\tret\n"
     "Letext0:\n"
     "\t.section\t.debug_info,\"dr\"\n"
     "\t.long\t0x58\n"
     "\t.ident\t\"GCC: (GNU) 12-win32\"\n"
     "\t.def\t_x;\t.scl\t2;\t.type\t32;\t.endef\n"},
};

class TwoFunctions : public ::testing::TestWithParam<Style> {};

TEST_P(TwoFunctions, GiveOneFileEntryAFunctionEntryEachAndALineEntryPerLine) {
  const Style& style = GetParam();
  const std::string f = style.f, g = style.g;
  const std::string output = rewritten(style.assembly, style.prefix);
  const std::vector<std::string> expected = {
      ".stabs \"two.cpp\",100,0,4," + f, ".stabs \"void:t1=1\",128,0,0,0",
      ".stabs \"f:F1\",36,0,3," + f,     ".stabn 68,0,3,.Lstabs_1-" + f,
      ".stabn 68,0,4,.Lstabs_2-" + f,  // line 4's second statement adds no entry
      ".stabs \"g:f1\",36,0,8," + g,     ".stabn 68,0,8,.Lstabs_3-" + g,
      ".stabs \"\",100,0,0,.Lstabs_end", ".stabs \":\",36,0,0,.Lstabs_end",
  };
  EXPECT_EQ(stabs_of(output), expected) << output;
  // Each line starts at the instruction after its .loc.
  EXPECT_EQ(code_at(output, ".Lstabs_1"), "pushl\t%ebp");
  EXPECT_EQ(code_at(output, ".Lstabs_2"), "call\t" + std::string(style.prefix) + "x");
  EXPECT_EQ(code_at(output, ".Lstabs_3").substr(0, 3), "ret");
  // The closing entry's label ends the text, after the last function's code.
  EXPECT_LT(output.rfind("ret"), output.find(".Lstabs_end:"));
  for (const char* gone : {".loc", ".cfi_", ".file 0", ".file 1", ".file\t0", ".debug_", ".Ldebug",
                           ".long\t0x58", "Abbreviation", ".asciz"})
    EXPECT_EQ(output.find(gone), std::string::npos) << gone << " in\n" << output;
  for (const char* kept : {".ident", "\t.file\t\"two.cpp\"\n", ".size\tf"}) {
    if (std::string(style.assembly).find(kept) != std::string::npos) {
      EXPECT_NE(output.find(kept), std::string::npos) << kept << " not in\n" << output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, TwoFunctions, ::testing::ValuesIn(STYLES),
                         [](const ::testing::TestParamInfo<Style>& info) {
                           return std::string(info.param.name);
                         });

TEST(StabsWriter, TheEndOfTheTextIsMarkedInItsOwnSection) {
  const std::string output = rewritten(STYLES[0].assembly);
  EXPECT_EQ(line_after(output, ".Lstabs_end", -2), "\t.section\t.note.GNU-stack,\"\",@progbits");
  EXPECT_EQ(line_after(output, ".Lstabs_end", -1), "\t.text");
}

// Every code section with functions gets a run of entries of its own, since the linker puts
// sections anywhere: a COMDAT copy of an inline function (ELF groups, PE .linkonce), the cold
// part of a function, main at -O2. The run counts from a local label, so that a discarded
// copy's entries point at 0, and closes after one INT3 with another after it.
struct SectionCase {
  const char* name;
  const char* assembly;
  std::vector<std::string> stabs;
  const char* padding;   // what the end adds to the code, for the DWARF object too
  const char* function;  // the symbol of a function outside .text, and its label
  const char* anchor;
};

// The closing entries of the run whose end label is .Lstabs_endN.
std::vector<std::string> closing(const std::string& end) {
  return {".stabs \"\",100,0,0," + end, ".stabs \"\",100,0,0," + end, ".stabs \":\",36,0,0," + end,
          ".stabs \"\",36,0,0,0"};
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const SectionCase SECTION_CASES[] = {
    {"elf_comdat",
     "\t.file\t\"c.cpp\"\n"
     "\t.file 1 \"c.cpp\"\n"
     "\t.file 2 \"inline.h\"\n"
     "\t.text\n"
     "\t.section\t.text._Z6helperv,\"axG\",@progbits,_Z6helperv,comdat\n"
     "\t.weak\t_Z6helperv\n"
     "\t.type\t_Z6helperv, @function\n"
     "_Z6helperv:\n"
     "\t.loc 2 5 1\n"
     "\tret\n"
     "\t.text\n"
     "\t.globl\tmain\n"
     "\t.type\tmain, @function\n"
     "main:\n"
     "\t.loc 1 3 1\n"
     "\tcall\t_Z6helperv\n"
     "\t.section\t.note.GNU-stack,\"\",@progbits\n",
     joined({{".stabs \"c.cpp\",100,0,4,main", ".stabs \"void:t1=1\",128,0,0,0",
              ".stabs \"main:F1\",36,0,3,main", ".stabn 68,0,3,.Lstabs_2-main",
              ".stabs \"\",100,0,0,.Lstabs_end", ".stabs \":\",36,0,0,.Lstabs_end",
              ".stabs \"c.cpp\",100,0,4,.Lstabs_f1", ".stabs \"_Z6helperv:F1\",36,0,5,.Lstabs_f1",
              ".stabs \"inline.h\",132,0,0,.Lstabs_1", ".stabn 68,0,5,.Lstabs_1-.Lstabs_f1",
              ".stabs \"\",36,0,0,.Lstabs_end0-.Lstabs_f1"},
             closing(".Lstabs_end0")}),
     "\t.section\t.text._Z6helperv,\"axG\",@progbits,_Z6helperv,comdat\n\tint3\n"
     ".Lstabs_end0:\n\tint3\n",
     "_Z6helperv", ".Lstabs_f1"},
    {"pe_linkonce",
     "\t.file\t\"c.cpp\"\n"
     "\t.file 1 \"inline.h\"\n"
     "\t.section\t.text$_Z6helperv,\"x\"\n"
     "\t.linkonce discard\n"
     "\t.globl\t__Z6helperv\n"
     "\t.def\t__Z6helperv;\t.scl\t2;\t.type\t32;\t.endef\n"
     "__Z6helperv:\n"
     "\t.loc 1 5 1\n"
     "\tret\n",
     joined({{".stabs \"c.cpp\",100,0,4,.Lstabs_f1", ".stabs \"void:t1=1\",128,0,0,0",
              ".stabs \"_Z6helperv:F1\",36,0,5,.Lstabs_f1", ".stabs \"inline.h\",132,0,0,.Lstabs_1",
              ".stabn 68,0,5,.Lstabs_1-.Lstabs_f1", ".stabs \"\",36,0,0,.Lstabs_end0-.Lstabs_f1"},
             closing(".Lstabs_end0")}),
     "\t.section\t.text$_Z6helperv,\"x\"\n\tint3\n.Lstabs_end0:\n\tint3\n", "__Z6helperv",
     ".Lstabs_f1"},
    // -O2: the hot part of f in .text goes on after its cold part; both carry f's name
    {"cold_part",
     "\t.file\t\"h.cpp\"\n"
     "\t.file 1 \"h.cpp\"\n"
     "\t.section\t.text.unlikely,\"ax\",@progbits\n"
     "\t.text\n"
     "\t.globl\tf\n"
     "\t.type\tf, @function\n"
     "f:\n"
     "\t.loc 1 4 36 view -0\n"
     "\tpushl\t%ebp\n"
     "\tjs\t.L3\n"
     "\t.section\t.text.unlikely\n"
     "\t.type\tf.cold, @function\n"
     "f.cold:\n"
     ".L3:\n"
     "\t.loc 1 7 5 is_stmt 1 view -0\n"
     "\tcall\tfail\n"
     "\t.text\n"
     "\t.loc 1 9 3 is_stmt 0 view .LVU5\n"
     "\tret\n"
     "\t.section\t.text.unlikely\n"
     "\t.size\tf.cold, .-f.cold\n"
     "\t.text\n",
     joined({{".stabs \"h.cpp\",100,0,4,f", ".stabs \"void:t1=1\",128,0,0,0",
              ".stabs \"f:F1\",36,0,4,f", ".stabn 68,0,4,.Lstabs_1-f",
              ".stabn 68,0,9,.Lstabs_3-f",  // after the cold part, in f's own section
              ".stabs \"\",100,0,0,.Lstabs_end", ".stabs \":\",36,0,0,.Lstabs_end",
              ".stabs \"h.cpp\",100,0,4,.Lstabs_f2", ".stabs \"f:f1\",36,0,7,.Lstabs_f2",
              ".stabn 68,0,7,.Lstabs_2-.Lstabs_f2", ".stabs \"\",36,0,0,.Lstabs_end1-.Lstabs_f2"},
             closing(".Lstabs_end1")}),
     "\t.section\t.text.unlikely\n\tint3\n.Lstabs_end1:\n\tint3\n", "f.cold", ".Lstabs_f2"},
    // main alone in .text.startup, with a static function after it: one run for both
    {"startup_only",
     "\t.file\t\"o.cpp\"\n"
     "\t.file 1 \"o.cpp\"\n"
     "\t.section\t.text.startup,\"ax\",@progbits\n"
     "\t.globl\tmain\n"
     "\t.type\tmain, @function\n"
     "main:\n"
     "\t.loc 1 3 1\n"
     "\tret\n"
     "\t.type\tg, @function\n"
     "g:\n"
     "\t.loc 1 8 1\n"
     "\tret\n"
     "\t.section\t.note.GNU-stack,\"\",@progbits\n",
     joined({{".stabs \"o.cpp\",100,0,4,.Lstabs_f1", ".stabs \"void:t1=1\",128,0,0,0",
              ".stabs \"main:F1\",36,0,3,.Lstabs_f1", ".stabn 68,0,3,.Lstabs_1-.Lstabs_f1",
              ".stabs \"\",36,0,0,.Lstabs_f2-.Lstabs_f1", ".stabs \"g:f1\",36,0,8,.Lstabs_f2",
              ".stabn 68,0,8,.Lstabs_2-.Lstabs_f2", ".stabs \"\",36,0,0,.Lstabs_end0-.Lstabs_f2"},
             closing(".Lstabs_end0")}),
     "\t.section\t.text.startup,\"ax\",@progbits\n\tint3\n.Lstabs_end0:\n\tint3\n", "main",
     ".Lstabs_f1"},
};

class Sections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(Sections, GetARunOfEntriesEachClosedBehindTheirCode) {
  const SectionCase& c = GetParam();
  const stabsgen::Result result = stabsgen::rewrite(c.assembly, {"", c.name[0] == 'p' ? "_" : ""});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(stabs_of(result.assembly), c.stabs) << result.assembly;
  EXPECT_EQ(line_after(result.assembly, c.function), std::string(c.anchor) + ":");
  // The stabs object and the DWARF object get the same code at the end.
  EXPECT_NE(result.assembly.find(c.padding), std::string::npos) << result.assembly;
  EXPECT_EQ(result.dwarf_assembly, std::string(c.assembly) + c.padding);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Sections, ::testing::ValuesIn(SECTION_CASES),
                         [](const ::testing::TestParamInfo<SectionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StabsWriter, WithoutOtherSectionsTheDwarfAssemblyIsTheInput) {
  const stabsgen::Result result = stabsgen::rewrite(STYLES[0].assembly, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.dwarf_assembly, STYLES[0].assembly);
}

// A stab line entry holds 16 bits of line: above them the entry stays, with line 0, so that
// the code gets no line instead of the line before or a line cut to 16 bits.
TEST(StabsWriter, LinesAboveWhatAStabHoldsGetLineZero) {
  const stabsgen::Result result = stabsgen::rewrite(
      "\t.file\t\"gen.cpp\"\n"
      "\t.file 1 \"gen.cpp\"\n"
      "\t.text\n"
      "\t.type\tf, @function\n"
      "f:\n"
      "\t.loc 1 65535 1\n"
      "\tnop\n"
      "\t.loc 1 65536 1\n"
      "\tnop\n"
      "\t.loc 1 120010 1\n"  // the same no-line as the one before: no entry of its own
      "\tnop\n"
      "\t.loc 1 7 1\n"
      "\tret\n"
      "\t.type\tg, @function\n"
      "g:\n"
      "\t.loc 1 131072 1\n"  // 0 in 16 bits: no N_FUN line either
      "\tret\n",
      {});
  ASSERT_TRUE(result.ok) << result.error;
  const std::vector<std::string> expected = {
      ".stabs \"gen.cpp\",100,0,4,f",    ".stabs \"void:t1=1\",128,0,0,0",
      ".stabs \"f:f1\",36,0,65535,f",    ".stabn 68,0,65535,.Lstabs_1-f",
      ".stabn 68,0,0,.Lstabs_2-f",       ".stabn 68,0,7,.Lstabs_3-f",
      ".stabs \"g:f1\",36,0,0,g",        ".stabn 68,0,0,.Lstabs_4-g",
      ".stabs \"\",100,0,0,.Lstabs_end", ".stabs \":\",36,0,0,.Lstabs_end",
  };
  EXPECT_EQ(stabs_of(result.assembly), expected) << result.assembly;
  EXPECT_EQ(result.note.find("gen.cpp line 65536: "), 0u) << result.note;
}

TEST(StabsWriter, AFunctionWithoutLinesHasItsEntryAlone) {
  const std::string output = rewritten(
      "\t.file\t\"a.cpp\"\n"
      "\t.file 1 \"a.cpp\"\n"
      "\t.text\n"
      "\t.type\tbare, @function\n"
      "bare:\n"
      "\tnop\n"
      "\tret\n"
      "\t.globl\tlined\n"
      "\t.type\tlined, @function\n"
      "lined:\n"
      "\t.loc 1 7 1\n"
      "\tret\n");
  const std::vector<std::string> expected = {
      ".stabs \"a.cpp\",100,0,4,bare",   ".stabs \"void:t1=1\",128,0,0,0",
      ".stabs \"bare:f1\",36,0,0,bare",  ".stabs \"lined:F1\",36,0,7,lined",
      ".stabn 68,0,7,.Lstabs_1-lined",   ".stabs \"\",100,0,0,.Lstabs_end",
      ".stabs \":\",36,0,0,.Lstabs_end",
  };
  EXPECT_EQ(stabs_of(output), expected) << output;
}

TEST(StabsWriter, LinesOfAnotherFileGetAnIncludedFileEntry) {
  const std::string output = rewritten(
      "\t.file\t\"main.cpp\"\n"
      "\t.file 0 \"/build\" \"main.cpp\"\n"
      "\t.file 1 \"main.cpp\"\n"
      "\t.file 2 \"/usr/inc\" \"caf\\303\\251.h\"\n"
      "\t.file 3 \"inc/other.h\"\n"
      "\t.text\n"
      "\t.type\tf, @function\n"
      "f:\n"
      "\t.loc 1 3 1\n"
      "\tpushl\t%ebp\n"
      "\t.loc 2 10 1\n"
      "\tnop\n"
      "\t.loc 1 4 1\n"
      "\tnop\n"
      "\t.type\tg, @function\n"
      "g:\n"
      "\t.loc 3 1 1\n"
      "\tnop\n"
      "\t.loc 3 2 1\n"
      "\tret\n");
  const std::vector<std::string> expected = {
      ".stabs \"main.cpp\",100,0,4,f",
      ".stabs \"void:t1=1\",128,0,0,0",
      ".stabs \"f:f1\",36,0,3,f",
      ".stabn 68,0,3,.Lstabs_1-f",
      ".stabs \"/usr/inc/caf\\303\\251.h\",132,0,0,.Lstabs_2",
      ".stabn 68,0,10,.Lstabs_2-f",
      ".stabs \"main.cpp\",132,0,0,.Lstabs_3",  // back in the main file
      ".stabn 68,0,4,.Lstabs_3-f",
      ".stabs \"g:f1\",36,0,1,g",
      ".stabs \"inc/other.h\",132,0,0,.Lstabs_4",
      ".stabn 68,0,1,.Lstabs_4-g",
      ".stabn 68,0,2,.Lstabs_5-g",
      ".stabs \"\",100,0,0,.Lstabs_end",
      ".stabs \":\",36,0,0,.Lstabs_end",
  };
  EXPECT_EQ(stabs_of(output), expected) << output;
}

TEST(StabsWriter, UnknownDirectivesPassThroughByteForByte) {
  const std::string unknown =
      "\t.frobnicate  1, \"a;b#c\"   # a comment\n"
      "\t.p2align 4,,15\n"
      "  .balign 8 ; .byte 1,2 ;nop\n"
      "\t.section\t.text.hot,\"ax\",@progbits\n"
      "\t.pushsection .data\n"
      "\t.popsection\n"
      "\t.set\tsize_of_x, 4\n"
      "lbl:\tmovl\t$1, %eax\t# move\n"
      "\n";
  const std::string output = rewritten("\t.file\t\"u.cpp\"\n" + unknown);
  EXPECT_EQ(output, "\t.file\t\"u.cpp\"\n" + unknown);  // nothing of stabs without functions
}

TEST(StabsWriter, ALocBeforeNoInstructionGivesWayToTheNext) {
  const std::string output = rewritten(
      "\t.file\t\"s.cpp\"\n"
      "\t.file 1 \"s.cpp\"\n"
      "\t.type\tf, @function\n"
      "f:\n"
      "\t.loc 1 3 1\n"
      "\t.loc 1 5 1\n"  // the line table keeps the last of two rows at one address
      "\t.p2align 4\n"
      ".L2:\n"
      "\tnop\n");
  const std::vector<std::string> stabs = stabs_of(output);
  ASSERT_EQ(stabs.size(), 6u) << output;
  EXPECT_EQ(stabs[3], ".stabn 68,0,5,.Lstabs_1-f");
  EXPECT_EQ(code_at(output, ".Lstabs_1"), "nop");  // after the alignment and the label
}

TEST(StabsWriter, CodeOfLineZeroStaysWithTheLineBefore) {
  const std::string output = rewritten(
      "\t.file\t\"s.cpp\"\n"
      "\t.file 1 \"s.cpp\"\n"
      "\t.type\tf, @function\n"
      "f:\n"
      "\t.loc 1 3 1\n"
      "\tnop\n"
      "\t.loc 1 0 7\n"  // clang's code where two branches join
      "\tnop\n"
      "\t.loc 1 3 9\n"
      "\tnop\n"
      "\t.loc 1 4 1\n"
      "\t.loc 1 0 2\n"  // before any instruction: line 4 is still pending
      "\tret\n");
  const std::vector<std::string> stabs = stabs_of(output);
  ASSERT_EQ(stabs.size(), 7u) << output;
  EXPECT_EQ(stabs[3], ".stabn 68,0,3,.Lstabs_1-f");
  EXPECT_EQ(stabs[4], ".stabn 68,0,4,.Lstabs_2-f");
  EXPECT_EQ(code_at(output, ".Lstabs_2"), "ret");
}

// MinGW GCC marks inline assembly with /APP and /NO_APP, comments for the i386 assembler: the
// last .loc before the instruction holds, as in the line table.
TEST(StabsWriter, InlineAssemblyMarkersOfMinGWAreComments) {
  const std::string output = rewritten(
      "\t.file\t\"s.cpp\"\n"
      "\t.file 1 \"s.cpp\"\n"
      "\t.def\t_f;\t.scl\t2;\t.type\t32;\t.endef\n"
      "_f:\n"
      "\t.loc 1 62 3\n"
      "/NO_APP\n"
      "L57:\n"
      "\t.loc 1 61 3\n"
      "/APP\n"
      " # 61 \"s.cpp\" 1\n"
      "\tfninit\n",
      "_");
  const std::vector<std::string> stabs = stabs_of(output);
  ASSERT_EQ(stabs.size(), 6u) << output;
  EXPECT_EQ(stabs[3], ".stabn 68,0,61,.Lstabs_1-_f");
  EXPECT_EQ(code_at(output, ".Lstabs_1"), "fninit");
  EXPECT_NE(output.find("/NO_APP\n"), std::string::npos) << output;
}

// The names of GCC's parts and clones lose their suffix; other dots stay.
TEST(StabsWriter, FunctionNamesLoseTheSuffixesOfClonesAlone) {
  const struct {
    const char* symbol;
    const char* name;
  } cases[] = {
      {"f.cold", "f"},
      {"_Z1fi.part.0", "_Z1fi"},
      {"_Z1fi.isra.0.cold", "_Z1fi"},
      {"_Z1fi.constprop.12", "_Z1fi"},
      {"_GLOBAL__sub_I_main.cpp", "_GLOBAL__sub_I_main.cpp"},
      {"g.colder", "g.colder"},
  };
  for (const auto& c : cases) {
    const std::string output = rewritten("\t.file\t\"n.cpp\"\n\t.type\t" + std::string(c.symbol) +
                                         ", @function\n" + c.symbol + ":\n\tret\n");
    EXPECT_EQ(stabs_of(output)[2], ".stabs \"" + std::string(c.name) + ":f1\",36,0,0," + c.symbol)
        << output;
  }
}

TEST(StabsWriter, SectionChangesThroughDebugSectionsStayRight) {
  const std::string output = rewritten(
      "\t.file\t\"p.cpp\"\n"
      "\t.section\t.rodata\n"
      "\t.section\t.debug_info,\"\",@progbits\n"
      "\t.long\t1\n"
      "\t.previous\n"  // back to .rodata, which the output never left: dropped
      "\t.long\t2\n"
      "\t.text\n"
      "\t.pushsection\t.debug_str\n"
      "\t.string\t\"x\"\n"
      "\t.popsection\n"
      "\tnop\n");
  EXPECT_EQ(output,
            "\t.file\t\"p.cpp\"\n"
            "\t.section\t.rodata\n"
            "\t.long\t2\n"
            "\t.text\n"
            "\tnop\n");
}

TEST(StabsWriter, RefusesWhatItCannotRewrite) {
  const struct {
    const char* assembly;
    const char* source;
    const char* error;
  } cases[] = {
      {"\t.stabs\t\"a.cpp\",100,0,0,0\n", "a.cpp", "line 1: already holds stabs"},
      {"\t.file 1 \"a.cpp\"\n.Lstabs_1:\n", "a.cpp", "line 2: already uses labels"},
      {"\t.file 1 \"a.cpp\"\n\t.loc 2 3 1\n", "a.cpp", "line 2: no .file names file 2"},
      {"\t.file 1 \"a.cpp\"\n\t.loc 1 x\n", "a.cpp", "line 2: cannot read"},
      {"\t.file 1 a.cpp\n", "a.cpp", "line 1: cannot read"},
      {"\t.file 1 \"a.cpp\"\n", "", "no source file name"},
  };
  for (const auto& c : cases) {
    const stabsgen::Result result = stabsgen::rewrite(c.assembly, {c.source, ""});
    EXPECT_FALSE(result.ok) << c.assembly;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

TEST(StabsWriter, TheSourceNameComesFromTheCommandLineWithoutItsDirectory) {
  const stabsgen::Result result = stabsgen::rewrite(
      "\t.file 1 \"/src/program/d.cpp\"\n\t.type\tmain, @function\nmain:\n\t.loc 1 3 1\n\tret\n",
      {"/src/program/d.cpp", ""});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(stabs_of(result.assembly)[0], ".stabs \"d.cpp\",100,0,4,main");
  EXPECT_EQ(result.assembly.find(".stabs\t\"/src"), std::string::npos) << result.assembly;
}

}  // namespace
