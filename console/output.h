#pragma once

// What both console wings share for writing the game's text (output.cpp), and what each wing
// gives it (wing_output.h); private to console/.

#include <cstddef>
#include <mutex>
#include <string_view>

namespace console::shared_output {

// Hands bytes to standard output through the writer in use: the platform's, unless a test has
// set its own (set_output_writer).
std::ptrdiff_t write_some(const char* bytes, std::size_t size);

// How a write of the game's text ended: all of it went out, an event cut it short (the rest was
// dropped, so the screen is not as the text would leave it), or standard output failed.
enum class sent { all, cut_short, failed };

// Writes all of text through the writer in use, retrying short writes, and tells how it ended.
// A write cut short by a signal or an event (EINTR) goes on unless the wing's must_cut_short();
// one that finds standard output full (EAGAIN) asks the wing's wait_for_room() how to go on.
sent write_bytes(std::string_view text);

// The record of what the terminal shows is stale: the terminal no longer holds what show() last
// wrote (the screen was taken again, after fg too, the terminal was resized, a redraw was asked
// for, or a write was cut short), so the next show() writes the screen whole. Main thread only.
void invalidate_screen();

// Held across each write of the game's text, and by the way out from the restore to the end of
// the process, so that a pass written on one thread never follows the way out taken on another.
// Only the Windows wing needs it: there, a console control event may end the game from a
// thread of the system's when the main thread does not answer in time.
std::timed_mutex& text_lock();

// Takes text_lock for good, on the way out: waits for a write in progress, but not for one that
// takes more than a second (an output nobody reads).
void hold_for_good();

}  // namespace console::shared_output
