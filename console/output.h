#pragma once

// What both console backends share for writing the game's text; private to console/.

#include <cstddef>
#include <mutex>
#include <string_view>

namespace console::shared_output {

// The platform's own write to standard output, one per backend: takes what it can of the bytes
// and returns how many, or -1 when it failed.
std::ptrdiff_t write_to_platform(const char* bytes, std::size_t size);

// Hands bytes to standard output through the writer in use: the platform's, unless a test has
// set its own (set_output_writer).
std::ptrdiff_t write_some(const char* bytes, std::size_t size);

// How a write of the game's text ended: all of it went out, an event cut it short (the rest was
// dropped, so the screen is not as the text would leave it), or standard output failed.
enum class sent { all, cut_short, failed };

// Writes text as write_all does, one per backend, and tells how it ended.
sent send(std::string_view text);

// Whether the screen takes cursor addressing, so that only changed cells need be written; one
// per backend. A console that takes no sequences is written whole every time.
bool addresses_cells();

// The terminal's screen no longer holds what show() last wrote (it was taken again after fg,
// or resized): the next show() writes it whole.
void forget_screen();

// Held across each write of the game's text, and by the way out from the restore to the end of
// the process, so that a pass written on one thread never follows the way out taken on another.
// Only the Windows backend needs it: there, a console control event may end the game from a
// thread of the system's when the main thread does not answer in time.
std::timed_mutex& text_lock();

// Takes text_lock for good, on the way out: waits for a write in progress, but not for one that
// takes more than a second (an output nobody reads).
void hold_for_good();

}  // namespace console::shared_output
