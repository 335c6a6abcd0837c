#include "console/cell_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console::cell_changes {
bool operator==(const rectangle& a, const rectangle& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
}  // namespace console::cell_changes

namespace {

using console::cell_changes::covering;
using console::cell_changes::rectangle;

std::string describe(const std::vector<rectangle>& rs) {
  std::string out;
  for (const rectangle& r : rs) {
    out += "rows " + std::to_string(r.top) + "-" + std::to_string(r.bottom) + ", columns " +
           std::to_string(r.left) + "-" + std::to_string(r.right) + "; ";
  }
  return out;
}

struct change_case {
  const char* name;
  std::vector<std::string> was;
  std::vector<std::string> now;
  std::vector<rectangle> covered_by;
};

TEST(CellChanges, CoversEveryChangedCellWithTheFewestCells) {
  const std::vector<change_case> cases = {
      {"nothing changed", {"ab", "cd"}, {"ab", "cd"}, {}},
      {"one cell", {"abc", "def"}, {"abc", "dXf"}, {{1, 1, 1, 1}}},
      {"changes in a row, the cells between them too", {"abcdef"}, {"Xbcdeg"}, {{0, 0, 0, 5}}},
      // A cell past a line's end is a blank: the old end of a shorter line is changed, blanks
      // added to a line are not.
      {"a line grown by a digit", {"Score: 90"}, {"Score: 100"}, {{0, 7, 0, 9}}},
      {"a line cut short", {"Score: 100"}, {"Score: 9"}, {{0, 7, 0, 9}}},
      {"trailing blanks added", {"ab"}, {"ab  "}, {}},
      // Far apart, two rectangles of one cell each rather than one of 3 by 20.
      {"two cells far apart",
       {"a...................", "....", "...................."},
       {"X...................", "....", "...................Y"},
       {{0, 0, 0, 0}, {2, 19, 2, 19}}},
      // Next to each other, one rectangle costs no more than two.
      {"two cells side by side", {"ab", "cd"}, {"Xb", "Yd"}, {{0, 0, 1, 0}}},
      // Three bands: the split goes where it saves the most.
      {"three bands",
       {"..........", "..........", "..........", ".........."},
       {"X.........", ".X........", "..........", ".........X"},
       {{0, 0, 1, 1}, {3, 9, 3, 9}}},
  };
  for (const change_case& c : cases) {
    const std::vector<rectangle> got = covering(c.was, c.now);
    EXPECT_EQ(got, c.covered_by) << c.name << ": " << describe(got);
  }
}

}  // namespace
