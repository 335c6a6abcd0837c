// The cells that changed between two screens, covered by one or two rectangles.

#include "console/cell_changes.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace console::cell_changes {
namespace {

// The changed columns of one row, first to last, both included.
struct row_change {
  std::size_t row;
  std::size_t first;
  std::size_t last;
};

char cell(const std::string& line, std::size_t column) {
  return column < line.size() ? line[column] : ' ';
}

// The first and last columns where `was` and `now` differ; false when they show the same.
bool changed_columns(const std::string& was, const std::string& now, row_change& change) {
  const std::size_t width = std::max(was.size(), now.size());
  std::size_t first = 0;
  while (first < width && cell(was, first) == cell(now, first)) {
    ++first;
  }
  if (first == width) {
    return false;
  }
  std::size_t last = width - 1;
  while (cell(was, last) == cell(now, last)) {
    --last;
  }
  change.first = first;
  change.last = last;
  return true;
}

// The rectangle around changes [begin, end) of the list.
rectangle around(const std::vector<row_change>& changes, std::size_t begin, std::size_t end) {
  rectangle r{changes[begin].row, changes[begin].first, changes[end - 1].row, changes[begin].last};
  for (std::size_t i = begin + 1; i < end; ++i) {
    r.left = std::min(r.left, changes[i].first);
    r.right = std::max(r.right, changes[i].last);
  }
  return r;
}

}  // namespace

std::vector<rectangle> covering(const std::vector<std::string>& was,
                                const std::vector<std::string>& now) {
  std::vector<row_change> changes;
  for (std::size_t row = 0; row < now.size() && row < was.size(); ++row) {
    row_change change{row, 0, 0};
    if (changed_columns(was[row], now[row], change)) {
      changes.push_back(change);
    }
  }
  if (changes.empty()) {
    return {};
  }
  std::vector<rectangle> best = {around(changes, 0, changes.size())};
  std::size_t fewest = best[0].cells();
  // A screen has a few dozen rows: every split is tried.
  for (std::size_t split = 1; split < changes.size(); ++split) {
    const rectangle above = around(changes, 0, split);
    const rectangle below = around(changes, split, changes.size());
    if (above.cells() + below.cells() < fewest) {
      fewest = above.cells() + below.cells();
      best = {above, below};
    }
  }
  return best;
}

}  // namespace console::cell_changes
