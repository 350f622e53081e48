// Text streams over strings for the unit tests: the hooks find their object through the
// record's user_data, which is room for exactly such a hook's own state.
#include "tests/support/string_stream.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace textio_test {

// Each stream object stores its own address in the user_data of its record, since a hook is given
// only the record and must find the object from it. refill then copies script bytes into the
// record's buffer, and write_out takes waiting bytes out of it. The stored address ties a record
// to its object, so neither may be copied or moved elsewhere.
template <typename Owner>
static void attach(TEXTREC* t, Owner* owner) {
  memcpy(t->user_data, &owner, sizeof owner);
}

// Owner must be the type that attach was called with, since user_data holds bare pointer bytes and
// nothing checks them.
template <typename Owner>
static Owner* owner_of(TEXTREC* t) {
  Owner* owner;
  memcpy(&owner, t->user_data, sizeof owner);
  return owner;
}

// Mode and hook are set after ASSIGN, so that they hold whatever it puts into the record.
static void open_record(TEXTREC* t, int32_t mode, TEXTFUNC hook) {
  SHORTSTRING no_name;
  ss_clear(&no_name);
  ASSIGN(t, &no_name);
  t->mode = mode;
  t->inout_func = hook;
}

StringInput::StringInput(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
  open_record(&record_, MODE_INPUT, refill);
  attach(&record_, this);
}

void StringInput::refill(TEXTREC* t) {
  StringInput* self = owner_of<StringInput>(t);
  ++self->refills_;
  // Emptied first, so that a used-up script leaves no bytes in the buffer, which means end of
  // input.
  t->buf_pos = 0;
  t->buf_end = 0;
  if (self->chunk_ == self->chunks_.size()) return;
  // an empty chunk is one refill that delivers nothing
  const std::string& chunk = self->chunks_[self->chunk_];
  // With a buffer of 256 bytes, a chunk of 300 comes as 256 and then 44.
  size_t count = std::min(chunk.size() - self->offset_, static_cast<size_t>(t->buf_size));
  memcpy(t->buf_ptr, chunk.data() + self->offset_, count);
  t->buf_end = static_cast<int32_t>(count);
  self->offset_ += count;
  if (self->offset_ == chunk.size()) {
    ++self->chunk_;
    self->offset_ = 0;
  }
}

std::string StringInput::unread() const {
  std::string rest;
  if (record_.buf_pos < record_.buf_end)
    rest.assign(reinterpret_cast<const char*>(record_.buf_ptr) + record_.buf_pos,
                record_.buf_end - record_.buf_pos);
  // Only the current chunk can be partly delivered, so only it is cut at offset_.
  for (size_t i = chunk_; i < chunks_.size(); ++i)
    rest += i == chunk_ ? chunks_[i].substr(offset_) : chunks_[i];
  return rest;
}

StringOutput::StringOutput(bool device) {
  open_record(&record_, MODE_OUTPUT, write_out);
  if (device) record_.flush_func = write_out;
  attach(&record_, this);
}

void StringOutput::write_out(TEXTREC* t) {
  // For output, buf_pos is the number of bytes waiting; setting it to 0 afterwards keeps them from
  // being written again.
  owner_of<StringOutput>(t)->writes_.emplace_back(reinterpret_cast<const char*>(t->buf_ptr),
                                                  t->buf_pos);
  t->buf_pos = 0;
}

std::string StringOutput::written() const {
  std::string all;
  for (const std::string& w : writes_) all += w;
  return all;
}

std::string StringOutput::waiting() const {
  return std::string(reinterpret_cast<const char*>(record_.buf_ptr), record_.buf_pos);
}

}  // namespace textio_test
