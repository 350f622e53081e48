// Text streams over strings, for the unit tests of the text layer: an input stream that a
// script of chunks refills, and an output stream that keeps every write its hook makes.
#pragma once

#include <string>
#include <vector>

#include "textio/textrec.h"

namespace textio_test {

// A stream open for input whose refill hands out the next chunk of the script, at most a
// buffer's worth per refill (the rest of a longer chunk comes with the next one). When the
// script is used up a refill delivers nothing: end of input.
class StringInput {
 public:
  explicit StringInput(std::vector<std::string> chunks);
  StringInput(const StringInput&) = delete;
  StringInput& operator=(const StringInput&) = delete;

  TEXTREC* stream() { return &record_; }
  int refills() const { return refills_; }
  // The bytes no read has taken yet: the rest of the buffer, then the rest of the script.
  std::string unread() const;

 private:
  static void refill(TEXTREC* t);

  TEXTREC record_;
  std::vector<std::string> chunks_;
  size_t chunk_ = 0;   // the chunk the next refill takes from
  size_t offset_ = 0;  // bytes of that chunk already delivered
  int refills_ = 0;
};

// A stream open for output whose in/out hook moves the waiting bytes into writes(), one
// entry per call (an empty one when the buffer was empty). A device stream has that hook as
// its flush hook too, as a console stream does.
class StringOutput {
 public:
  explicit StringOutput(bool device = false);
  StringOutput(const StringOutput&) = delete;
  StringOutput& operator=(const StringOutput&) = delete;

  TEXTREC* stream() { return &record_; }
  const std::vector<std::string>& writes() const { return writes_; }
  // Every byte written out so far, in order.
  std::string written() const;
  // The bytes waiting in the buffer.
  std::string waiting() const;

 private:
  static void write_out(TEXTREC* t);

  TEXTREC record_;
  std::vector<std::string> writes_;
};

}  // namespace textio_test
