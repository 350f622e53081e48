// What the tests of the executable reader and the line lookup share: counted strings to and
// from std::string, a fixture that opens files the fake platform holds and gives back the
// bytes of their sections, and the shell of the tests that build programs with real tool chains.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/exeinfo.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace reader_helpers {

inline SHORTSTRING short_string(const std::string& text) {
  SHORTSTRING s;
  s.len = 0;
  ss_append(&s, text.data(), static_cast<int32_t>(text.size()));
  return s;
}

inline std::string text_of(const SHORTSTRING& s) { return std::string(s.text, s.len); }

// What GETLINEINFO gives for address, as a backtrace line shows it after "  $XXXXXXXX": the
// lookup's own rules (the line before where a line begins), with no byte taken off first.
inline std::string looked_up_tail(uint32_t address) {
  SHORTSTRING func, source;
  int32_t line = 0;
  GETLINEINFO(address, &func, &source, &line);
  auto shown = [](const SHORTSTRING& name) {
    std::string text = text_of(name);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < ' ') c = '?';
    return text;
  };
  std::string tail = func.len > 0 ? "  " + shown(func) : "";
  if (source.len == 0) return tail;
  if (func.len > 0) tail += ", ";
  if (line != 0) tail += " line " + std::to_string(line);
  return tail + " of " + shown(source);
}

// The bytes of image where FINDEXESECTION puts the named section; "none" when it finds none.
inline std::string section_bytes(TEXEFILE* e, const std::string& image, const std::string& name) {
  SHORTSTRING wanted = short_string(name);
  uint32_t position = 0xDEAD, length = 0xBEEF;
  if (!FINDEXESECTION(e, &wanted, &position, &length)) return "none";
  return image.substr(position, length);
}

// A fresh fake platform and nothing pending; the test's record is closed at its end, and
// that must leave nothing pending either.
class ExeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
  void TearDown() override {
    CLOSEEXEFILE(&e_);
    EXPECT_EQ(INOUTRES, 0);
  }

  // Opens a file the fake platform holds; gives what OPENEXEFILE gives.
  bool open(const std::string& name) {
    SHORTSTRING s = short_string(name);
    return OPENEXEFILE(&e_, &s);
  }
  // Holds image under a name of its own and opens it.
  bool open_image(const std::string& image) {
    image_ = image;
    std::string name = "image" + std::to_string(++images_);
    fake::add_file(name, image);
    return open(name);
  }
  // The bytes of a section of the image opened last; "none" when there is no such section.
  std::string find(const std::string& name) { return section_bytes(&e_, image_, name); }

  TEXEFILE e_ = {};
  std::string image_;
  int images_ = 0;
};

// Gives true when the shell finds the command that starts tool.
inline bool have(const std::string& tool) {
  std::string command = "command -v " + tool.substr(0, tool.find(' ')) + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// What the command writes to its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace reader_helpers
