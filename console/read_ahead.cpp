// The input that the prompt read past its line, the same on every platform (read_ahead.h).

#include "console/read_ahead.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "console/console.h"

namespace console::read_ahead {

std::string& bytes() {
  static std::string kept;
  return kept;
}

bool take_line(std::string& line, bool& cut) {
  std::string& kept = bytes();
  const std::size_t end = kept.find('\n');
  const std::size_t piece = std::min(end, kept.size());
  const std::size_t room = line.size() <= longest_line ? longest_line + 1 - line.size() : 0;
  line.append(kept, 0, std::min(piece, room));
  cut = cut || piece > room;
  if (end == std::string::npos) {
    kept.clear();
    return false;
  }
  kept.erase(0, end + 1);
  return true;
}

}  // namespace console::read_ahead
