#pragma once

// LineBuffer: cuts the data bytes a user types into lines. A line ends at a
// line feed, or at a carriage return followed by NUL; a carriage return on
// its own is part of the line. Each complete line goes to the sink with its
// trailing white space removed.
//
// A line may take at most kSize - 1 bytes with its ending (254 bytes and a
// line feed are a line, 255 and a line feed are not). A longer one is
// discarded whole, up to and including its line feed, however many calls of
// Put it spans, and the sink hears of it once, at its end. The buffer never
// holds more than kSize bytes, whatever it is given.
//
// Thread safety: none; a LineBuffer belongs to its connection's worker.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnhold::client {

class LineBuffer {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Line(std::string line) = 0;
    // A line that did not fit has ended and was dropped.
    virtual void TooLong() = 0;
  };

  static constexpr std::size_t kSize = 256;

  // Takes `data` in order, handing every line it completes to `sink`. The
  // bytes BS and DEL erase the last character of the partial line.
  void Put(std::string_view data, Sink& sink);
  // Erases the last character (all bytes of a UTF-8 character) of the
  // partial line; nothing when it is empty.
  void EraseCharacter();
  // Drops the partial line. A line already too long stays dropped to its end.
  void EraseLine();

 private:
  // Bytes of a line without its ending; one more would not fit with it.
  static constexpr std::size_t kMaxLine = kSize - 2;

  void endLine(Sink& sink);

  std::array<char, kMaxLine> bytes_{};
  std::size_t len_ = 0;
  bool discarding_ = false;  // the current line did not fit
  bool afterCR_ = false;     // the last byte taken was a carriage return
};

}  // namespace tarnhold::client
