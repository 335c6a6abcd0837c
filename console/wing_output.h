#pragma once

// What each console wing defines for itself, one definition per wing (console/posix/console.cpp,
// console/windows/console.cpp), for the writes that both share (output.h, show.cpp); private to
// console/.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/cell_changes.h"
#include "console/output.h"

namespace console::wing {

// The platform's own write to standard output, one per wing: takes what it can of the bytes and
// returns how many, or -1 when it failed.
std::ptrdiff_t write_to_platform(const char* bytes, std::size_t size);

// The wing's say in write_bytes, one per wing. True when an event noted must cut a write short,
// the rest dropped: the game is to end, or to stop.
bool must_cut_short();

// What a write that found standard output full does next, as wait_for_room() tells.
enum class room {
  made,       // standard output takes more now: the write goes on
  cut_short,  // an event must cut the write short: the rest is dropped
  never,      // the wing's own output is never full, so a writer that says so has failed
};
// Called when standard output takes no more for now; one per wing.
room wait_for_room();

// Writes text as write_all does, one per wing (through shared_output::write_bytes), and tells how
// it ended.
shared_output::sent send(std::string_view text);

// How a wing draws a screen that takes no escape sequences (a console written through its API):
// cells, not bytes. Each draw leaves the cursor after the last line's text.
struct cell_drawing {
  // The lines from the screen's top left corner, the rest of the screen blank.
  shared_output::sent (*whole)(const std::vector<std::string>& lines);
  // Only the cells of lines inside the rectangles; the screen holds the others already.
  shared_output::sent (*changed)(const std::vector<std::string>& lines,
                                 const std::vector<cell_changes::rectangle>& where);
};

// The wing's cell drawing when its screen takes no sequences; nothing when it takes them, and
// a screen is then laid out with them and sent as bytes. One per wing.
const cell_drawing* draws_cells();

}  // namespace console::wing
