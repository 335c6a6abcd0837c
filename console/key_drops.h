#pragma once

// The count of the drops of keys typed, the same on every platform; private to console/. Each
// wing's drop_typed_keys flushes its own input queue and then counts a drop here; its take_key
// reads codes under the count it finds, leaves out those read while a drop came, and records the
// count under which it returned the last code, which key_typed_before_drop compares.

#include <deque>
#include <functional>

namespace console::key_drops {

// The drops counted so far.
unsigned count();
// Counts one drop, after the wing has flushed what was typed.
void add();
// The keyboard thread returned a code read under `under` drops.
void returned_under(unsigned under);

// A wing's read of more codes: appends those it read under `under` drops to `into`, leaving out
// any read while a drop came, and returns false once the keyboard is gone (the codes appended
// with that still come out).
using read_codes = std::function<bool(std::deque<int>& into, unsigned under)>;

// The next code typed, for a wing's take_key, on the keyboard thread alone: codes read before a
// drop are left out, and dropped (if given) is called then, for the wing to drop what it holds
// besides, such as a sequence begun; read is called while no code is held. end_of_input once
// read has said the keyboard is gone and every code is out. Records the count under which the
// code returned was read.
int next_code(const read_codes& read, const std::function<void()>& dropped = {});

}  // namespace console::key_drops
