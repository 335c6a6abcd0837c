#pragma once

// What both console backends share for writing the game's text; private to console/.

#include <cstddef>
#include <mutex>

namespace console::shared_output {

// The platform's own write to standard output, one per backend: takes what it can of the bytes
// and returns how many, or -1 when it failed.
std::ptrdiff_t write_to_platform(const char* bytes, std::size_t size);

// Hands bytes to standard output through the writer in use: the platform's, unless a test has
// set its own (set_output_writer).
std::ptrdiff_t write_some(const char* bytes, std::size_t size);

// Held across each write of the game's text, and by the way out from the restore to the end of
// the process, so that a pass written on one thread never follows the way out taken on another.
std::timed_mutex& text_lock();

// Takes text_lock for good, on the way out: waits for a write in progress, but not for one that
// takes more than a second (an output nobody reads).
void hold_for_good();

}  // namespace console::shared_output
