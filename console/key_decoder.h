#pragma once

// The key decoder that the POSIX wing reads the keyboard through; pure, so that tests, the fuzzer
// and the benchmark drive it alone.

#include <string>
#include <vector>

#include "console/key_codes.h"

namespace console {

// How long a lone Escape waits for the rest of a sequence before it counts as the Escape key.
inline constexpr int escape_wait_ms = 50;

// Turns the bytes a terminal sends into the key codes of key_codes.h. Pure: no I/O and no clock.
// A partial escape sequence is kept across calls, so a sequence split across reads decodes the
// same as one read whole; the caller says when time has passed with flush().
class key_decoder {
 public:
  // Takes one byte and appends the codes of every key it completes to out.
  void feed(unsigned char byte, std::vector<int>& out);

  // True while a partial escape sequence waits for more bytes.
  bool pending() const { return !partial_.empty(); }

  // No byte came within escape_wait_ms: a lone Escape becomes key_escape, and any other
  // partial sequence becomes one key, so nothing of it leaks out as stray characters.
  void flush(std::vector<int>& out);

 private:
  // Ends the sequence in partial_ with its final byte and appends the codes of its key.
  void finish(unsigned char final_byte, std::vector<int>& out);

  std::string partial_;    // the bytes of the sequence being read, starting with ESC
  bool overlong_ = false;  // partial_ hit its cap; the rest is skipped up to the final byte
};

}  // namespace console
