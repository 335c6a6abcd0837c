#pragma once

// The count of the drops of keys typed, the same on every platform; private to console/. Each
// wing's drop_typed_keys flushes its own input queue and then counts a drop here; its take_key
// reads codes under the count it finds, leaves out those read while a drop came, and records the
// count under which it returned the last code, which key_typed_before_drop compares.

namespace console::key_drops {

// The drops counted so far.
unsigned count();
// Counts one drop, after the wing has flushed what was typed.
void add();
// The keyboard thread returned a code read under `under` drops.
void returned_under(unsigned under);

}  // namespace console::key_drops
