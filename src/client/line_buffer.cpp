/*
 * Cuts incoming bytes into lines, keeping a half-typed line and its flags between calls of Put, so
 * that a line may arrive in pieces.
 */
#include "client/line_buffer.h"

#include "utils/unicode/unicode.h"

namespace tarnhold::client {

void LineBuffer::Put(std::string_view data, Sink& sink) {
  for (const char c : data) {
    const bool crNul = afterCR_ && c == '\0';
    afterCR_ = false;
    if (c == '\n' || crNul) {
      endLine(sink);
      continue;
    }
    if (discarding_) {
      afterCR_ = c == '\r';
      continue;
    }
    if (c == '\b' || c == '\x7f') {
      EraseCharacter();
      continue;
    }
    // With 254 bytes held, a 255th that ends nothing drops the whole line; a CR there still counts
    // towards a CR NUL ending.
    if (len_ == kMaxLine) {
      discarding_ = true;
      len_ = 0;
      afterCR_ = c == '\r';
      continue;
    }
    bytes_[len_++] = c;
    afterCR_ = c == '\r';
  }
}

void LineBuffer::EraseCharacter() {
  afterCR_ = false;
  if (discarding_ || len_ == 0) return;
  len_ -= unicode::DecodeLastRune({bytes_.data(), len_}).size;
}

void LineBuffer::EraseLine() {
  afterCR_ = false;
  len_ = 0;
}

void LineBuffer::endLine(Sink& sink) {
  // Only the length is reset; the bytes stay readable for the view below.
  const std::size_t len = len_;
  len_ = 0;
  if (discarding_) {
    discarding_ = false;
    sink.TooLong();
    return;
  }
  sink.Line(std::string(unicode::TrimRightSpace({bytes_.data(), len})));
}

}  // namespace tarnhold::client
