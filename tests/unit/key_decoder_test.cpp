/*
 * Checks how key_decoder turns the bytes a terminal sends into key codes, one byte at a time.
 * Tables of rows pair a byte string with the codes it must give, and expect_decodes runs each row
 * through a new decoder for every way of cutting the string in two. The same tables are then
 * joined into one stream for a single decoder, which needs every row to end with nothing pending.
 * The remaining tests cover flush, which settles an escape or a partial sequence that no further
 * byte has decided.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using console::key_decoder;

// One case: the bytes as typed and all the codes they must give, in order. The bytes are a
// std::string because one may be NUL. They must not be empty, since the split loop would then run
// no check at all and the row would pass unseen.
struct row {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

// The escape byte stays in a literal of its own because a hex escape takes in every hex digit
// after it: written as one literal, an escape followed by 5 would read as a single longer number.
// A literal passed as rest ends at its first NUL, so rows that need a NUL append it as a separate
// string. Calls nest: esc(esc("[A")) is two escapes, then [A.
std::string esc(std::string_view rest) {
  return "\x1b" + std::string(rest);
}

// A key given as two codes, with 224 first: up is 224, 72. The prefix matters to the comparison,
// since 72 alone would be the letter H.
std::vector<int> ext(int code) {
  return {224, code};
}
// The other two-code form, with 0 first: F1 is 0, 59. A typed NUL gives a single 0 with nothing
// after it, so the two differ only in whether a second code follows.
std::vector<int> fn(int code) {
  return {0, code};
}

// Returns only the codes completed by these bytes. It never flushes, so an unfinished sequence
// stays in the decoder and a second call on the same decoder carries on from there.
std::vector<int> feed_all(key_decoder& decoder, std::string_view bytes) {
  std::vector<int> out;
  for (char byte : bytes) {
    // Where char is signed, byte 0x80 would be -128; the cast makes it 128, the code the high-byte
    // rows expect.
    decoder.feed(static_cast<unsigned char>(byte), out);
  }
  return out;
}

// Fed whole and split at every point, with no flush between the pieces, the bytes give the
// same codes and leave nothing pending; a key typed after them still comes through.
void expect_decodes(const std::vector<row>& rows) {
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Split 0 leaves the first piece empty and so feeds the row whole. The three bytes of an
    // arrow, ESC [ A, are tried as 0+3, 1+2 and 2+1.
    for (std::size_t split = 0; split < r.bytes.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      // A new decoder for each split, so that state left by a failed split cannot spoil the next.
      key_decoder decoder;
      std::vector<int> got = feed_all(decoder, std::string_view(r.bytes).substr(0, split));
      std::vector<int> rest = feed_all(decoder, std::string_view(r.bytes).substr(split));
      // The pieces are compared joined, so a row does not say in which piece a code came out, only
      // that the order and the total are right.
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, r.codes);
      EXPECT_FALSE(decoder.pending());
      // A decoder still inside a sequence would swallow the x or put an Escape before it.
      EXPECT_EQ(feed_all(decoder, "x"), std::vector<int>{'x'});
    }
  }
}

// Every spelling of every key, plain and modified. Modifier m in ESC [ 1 ; m X is 1 + a bit
// set of shift 1, alt 2, ctrl 4.
const std::vector<row> known_keys = {
    {"up", esc("[A"), ext(72)},
    {"down", esc("[B"), ext(80)},
    {"right", esc("[C"), ext(77)},
    {"left", esc("[D"), ext(75)},
    {"up, cursor mode", esc("OA"), ext(72)},
    {"down, cursor mode", esc("OB"), ext(80)},
    {"right, cursor mode", esc("OC"), ext(77)},
    {"left, cursor mode", esc("OD"), ext(75)},

    {"home [H", esc("[H"), ext(71)},
    {"home OH", esc("OH"), ext(71)},
    {"home [1~", esc("[1~"), ext(71)},
    {"home [7~", esc("[7~"), ext(71)},
    {"end [F", esc("[F"), ext(79)},
    {"end OF", esc("OF"), ext(79)},
    {"end [4~", esc("[4~"), ext(79)},
    {"end [8~", esc("[8~"), ext(79)},
    {"page up", esc("[5~"), ext(73)},
    {"page down", esc("[6~"), ext(81)},
    {"insert", esc("[2~"), ext(82)},
    {"delete", esc("[3~"), ext(83)},

    {"F1 OP", esc("OP"), fn(59)},
    {"F2 OQ", esc("OQ"), fn(60)},
    {"F3 OR", esc("OR"), fn(61)},
    {"F4 OS", esc("OS"), fn(62)},
    {"ctrl+up, cursor mode with a modifier", esc("O5A"), ext(141)},
    {"shift+F1, cursor mode with a modifier", esc("O2P"), fn(84)},
    {"F1 [11~", esc("[11~"), fn(59)},
    {"F2 [12~", esc("[12~"), fn(60)},
    {"F3 [13~", esc("[13~"), fn(61)},
    {"F4 [14~", esc("[14~"), fn(62)},
    {"F5", esc("[15~"), fn(63)},
    {"F6", esc("[17~"), fn(64)},
    {"F7", esc("[18~"), fn(65)},
    {"F8", esc("[19~"), fn(66)},
    {"F9", esc("[20~"), fn(67)},
    {"F10", esc("[21~"), fn(68)},
    {"F11", esc("[23~"), ext(133)},
    {"F12", esc("[24~"), ext(134)},
    {"F1 linux console", esc("[[A"), fn(59)},
    {"F2 linux console", esc("[[B"), fn(60)},
    {"F3 linux console", esc("[[C"), fn(61)},
    {"F4 linux console", esc("[[D"), fn(62)},
    {"F5 linux console", esc("[[E"), fn(63)},

    {"shift+up", esc("[1;2A"), ext(72)},
    {"shift+down", esc("[1;2B"), ext(80)},
    {"shift+right", esc("[1;2C"), ext(77)},
    {"shift+left", esc("[1;2D"), ext(75)},
    {"shift+home", esc("[1;2H"), ext(71)},
    {"shift+end", esc("[1;2F"), ext(79)},
    {"shift+page up", esc("[5;2~"), ext(73)},
    {"shift+page down", esc("[6;2~"), ext(81)},
    {"shift+insert", esc("[2;2~"), ext(82)},
    {"shift+delete", esc("[3;2~"), ext(83)},
    {"shift+F1", esc("[1;2P"), fn(84)},
    {"shift+F2", esc("[1;2Q"), fn(85)},
    {"shift+F3", esc("[1;2R"), fn(86)},
    {"shift+F4", esc("[1;2S"), fn(87)},
    {"shift+F5", esc("[15;2~"), fn(88)},
    {"shift+F6", esc("[17;2~"), fn(89)},
    {"shift+F7", esc("[18;2~"), fn(90)},
    {"shift+F8", esc("[19;2~"), fn(91)},
    {"shift+F9", esc("[20;2~"), fn(92)},
    {"shift+F10", esc("[21;2~"), fn(93)},
    {"shift+F11", esc("[23;2~"), ext(135)},
    {"shift+F12", esc("[24;2~"), ext(136)},

    {"ctrl+up", esc("[1;5A"), ext(141)},
    {"ctrl+down", esc("[1;5B"), ext(145)},
    {"ctrl+left", esc("[1;5D"), ext(115)},
    {"ctrl+right", esc("[1;5C"), ext(116)},
    {"ctrl+home [1;5H", esc("[1;5H"), ext(119)},
    {"ctrl+home [1;5~", esc("[1;5~"), ext(119)},
    {"ctrl+home [7;5~", esc("[7;5~"), ext(119)},
    {"ctrl+end [1;5F", esc("[1;5F"), ext(117)},
    {"ctrl+end [4;5~", esc("[4;5~"), ext(117)},
    {"ctrl+end [8;5~", esc("[8;5~"), ext(117)},
    {"ctrl+page up", esc("[5;5~"), ext(132)},
    {"ctrl+page down", esc("[6;5~"), ext(118)},
    {"ctrl+insert", esc("[2;5~"), ext(146)},
    {"ctrl+delete", esc("[3;5~"), ext(147)},
    {"ctrl+F1 [1;5P", esc("[1;5P"), fn(94)},
    {"ctrl+F2 [1;5Q", esc("[1;5Q"), fn(95)},
    {"ctrl+F3 [1;5R", esc("[1;5R"), fn(96)},
    {"ctrl+F4 [1;5S", esc("[1;5S"), fn(97)},
    {"ctrl+F1 [11;5~", esc("[11;5~"), fn(94)},
    {"ctrl+F2 [12;5~", esc("[12;5~"), fn(95)},
    {"ctrl+F3 [13;5~", esc("[13;5~"), fn(96)},
    {"ctrl+F4 [14;5~", esc("[14;5~"), fn(97)},
    {"ctrl+F5", esc("[15;5~"), fn(98)},
    {"ctrl+F6", esc("[17;5~"), fn(99)},
    {"ctrl+F7", esc("[18;5~"), fn(100)},
    {"ctrl+F8", esc("[19;5~"), fn(101)},
    {"ctrl+F9", esc("[20;5~"), fn(102)},
    {"ctrl+F10", esc("[21;5~"), fn(103)},
    {"ctrl+F11", esc("[23;5~"), ext(137)},
    {"ctrl+F12", esc("[24;5~"), ext(138)},

    {"alt+up", esc("[1;3A"), fn(152)},
    {"alt+down", esc("[1;3B"), fn(160)},
    {"alt+left", esc("[1;3D"), fn(155)},
    {"alt+right", esc("[1;3C"), fn(157)},
    {"alt+home", esc("[1;3H"), fn(151)},
    {"alt+end", esc("[1;3F"), fn(159)},
    {"alt+page up", esc("[5;3~"), fn(153)},
    {"alt+page down", esc("[6;3~"), fn(161)},
    {"alt+insert", esc("[2;3~"), fn(162)},
    {"alt+delete", esc("[3;3~"), fn(163)},
    {"alt+F1", esc("[1;3P"), fn(104)},
    {"alt+F2", esc("[1;3Q"), fn(105)},
    {"alt+F3", esc("[1;3R"), fn(106)},
    {"alt+F4", esc("[1;3S"), fn(107)},
    {"alt+F5", esc("[15;3~"), fn(108)},
    {"alt+F6", esc("[17;3~"), fn(109)},
    {"alt+F7", esc("[18;3~"), fn(110)},
    {"alt+F8", esc("[19;3~"), fn(111)},
    {"alt+F9", esc("[20;3~"), fn(112)},
    {"alt+F10", esc("[21;3~"), fn(113)},
    {"alt+F11", esc("[23;3~"), ext(139)},
    {"alt+F12", esc("[24;3~"), ext(140)},

    {"shift+alt+up", esc("[1;4A"), fn(152)},
    {"shift+alt+F5", esc("[15;4~"), fn(108)},
    {"shift+ctrl+left", esc("[1;6D"), ext(115)},
    {"shift+ctrl+F12", esc("[24;6~"), ext(138)},
    {"alt+ctrl+down", esc("[1;7B"), ext(145)},
    {"alt+ctrl+F1", esc("[1;7P"), fn(94)},
    {"shift+alt+ctrl+delete", esc("[3;8~"), ext(147)},
    {"shift+alt+ctrl+F10", esc("[21;8~"), fn(103)},
};

// Bytes that open no sequence each give one code, and both backspace bytes give 8. An escape waits
// for the next byte: if that cannot open a sequence, 27 comes out first and then the byte's own
// code, so escape and DEL give 27, 8. In the last row the second escape settles the first and
// opens the arrow itself, giving 27, 224, 72.
const std::vector<row> plain_bytes = {
    {"letter A", "A", {65}},
    {"bracket and O", "[O", {91, 79}},
    {"enter", "\r", {13}},
    {"line feed", "\n", {10}},
    {"backspace as DEL", "\x7f", {8}},
    {"backspace as BS", "\b", {8}},
    {"NUL", std::string(1, '\0'), {0}},
    {"ctrl-S and ctrl-Q", "\x13\x11", {19, 17}},
    {"high bytes", "\x80\xc3\xa9\xff", {128, 195, 169, 255}},
    {"digits and space", "7; ", {'7', ';', ' '}},
    {"escape then a letter", esc("a"), {27, 'a'}},
    {"escape then a digit", esc("5"), {27, '5'}},
    {"escape then enter", esc("\r"), {27, 13}},
    {"escape then DEL", esc("\x7f"), {27, 8}},
    {"escape then a high byte", esc("\xe9"), {27, 0xe9}},
    {"escape escape then an arrow", esc(esc("[A")), {27, 224, 72}},
};

// Each unknown sequence is one Escape key, and the key after it survives.
const std::vector<row> unknown_sequences = {
    {"unknown tilde number", esc("[99~x"), {27, 'x'}},
    {"bracketed paste start", esc("[200~x"), {27, 'x'}},
    {"tilde without number", esc("[~x"), {27, 'x'}},
    {"unknown final letter", esc("[Zx"), {27, 'x'}},
    {"arrow letter with a count", esc("[5Ax"), {27, 'x'}},
    {"three parameters", esc("[1;2;5Ax"), {27, 'x'}},
    {"three parameters, tilde", esc("[3;5;1~x"), {27, 'x'}},
    {"private marker", esc("[?1;2cx"), {27, 'x'}},
    {"mouse report", esc("[<0;10;20Mx"), {27, 'x'}},
    {"sub-parameters", esc("[1:5Ax"), {27, 'x'}},
    {"intermediate byte", esc("[1 qx"), {27, 'x'}},
    {"intermediate before an arrow letter", esc("[$Ax"), {27, 'x'}},
    {"unknown cursor-mode letter", esc("Ozx"), {27, 'x'}},
    {"cursor-mode keypad enter", esc("OMx"), {27, 'x'}},
    {"cursor-mode modifier on an unknown letter", esc("O5zx"), {27, 'x'}},
    {"unknown linux console letter", esc("[[Zx"), {27, 'x'}},
    {"overlong, would be ctrl+up if read whole",
     esc("[1;" + std::string(40, '0') + "5A") + "x",
     {27, 'x'}},
    {"overlong run of digits", esc("[" + std::string(1000, '1') + "~") + "x", {27, 'x'}},
    {"unknown then an arrow", esc("[99~") + esc("[B"), {27, 224, 80}},
    {"two unknown in a row", esc("[99~") + esc("Oz"), {27, 27}},
};

// A byte that cannot belong to the sequence ends it as one Escape key and is read afresh.
const std::vector<row> broken_sequences = {
    {"broken by escape, then an arrow", esc("[1;") + esc("[A"), {27, 224, 72}},
    {"cursor mode broken by escape", esc("O") + esc("OB"), {27, 224, 80}},
    {"linux console broken by escape", esc("[[") + esc("[[A"), {27, 0, 59}},
    {"broken by a high byte", esc("[12\x80"), {27, 128}},
    {"broken by enter", esc("[\r"), {27, 13}},
    {"broken by DEL", esc("[1\x7f"), {27, 8}},
    {"cursor mode broken by a control byte", esc("O\x01"), {27, 1}},
    {"broken by NUL", esc("[5") + std::string(1, '\0'), {27, 0}},
    {"overlong broken by escape", esc("[" + std::string(40, '2')) + esc("[C"), {27, 224, 77}},
};

TEST(KeyDecoder, KnownKeys) {
  expect_decodes(known_keys);
}

TEST(KeyDecoder, PlainBytes) {
  expect_decodes(plain_bytes);
}

// An unknown sequence is swallowed up to and including its final byte: in ESC [ ? 1 ; 2 c x the c
// ends it, so one 27 comes out and the x is an ordinary key.
TEST(KeyDecoder, UnknownSequencesAreOneEscapeKey) {
  expect_decodes(unknown_sequences);
}

// Here the byte that ends the sequence is kept: ESC [ 1 2 0x80 gives 27 for the part dropped, then
// 128. When that byte is itself an escape, it starts a new sequence that must decode in full.
TEST(KeyDecoder, BrokenSequencesAreOneEscapeKey) {
  expect_decodes(broken_sequences);
}

TEST(KeyDecoder, KeysBackToBackInOneStream) {
  std::string stream;
  std::vector<int> expected;
  // Pointers, because a braced list of the vectors themselves would copy them.
  for (const auto* rows : {&known_keys, &plain_bytes, &unknown_sequences, &broken_sequences}) {
    for (const row& r : *rows) {
      stream += r.bytes;
      expected.insert(expected.end(), r.codes.begin(), r.codes.end());
    }
  }
  key_decoder decoder;
  // A row that ended in mid-sequence would run into the first bytes of the next one, and the codes
  // would differ from there on.
  EXPECT_EQ(feed_all(decoder, stream), expected);
  EXPECT_FALSE(decoder.pending());
}

// After the escape byte alone the decoder cannot know whether it was the key or the start of a
// sequence, so it gives nothing until flush decides for the key.
TEST(KeyDecoder, LoneEscapeWaitsForFlush) {
  key_decoder decoder;
  std::vector<int> out;
  decoder.feed(0x1b, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.pending());

  decoder.flush(out);
  EXPECT_EQ(out, std::vector<int>{27});
  EXPECT_FALSE(decoder.pending());

  // flush appends to out, so the single 27 still there is from the first call: the second added
  // nothing.
  decoder.flush(out);
  EXPECT_EQ(out, std::vector<int>{27});
}

TEST(KeyDecoder, EscapeEscapeIsTwoEscapeKeys) {
  key_decoder decoder;
  // The second escape proves the first was a key, and then waits in its turn, so only one 27 is
  // out before the flush.
  EXPECT_EQ(feed_all(decoder, esc(esc(""))), std::vector<int>{27});
  EXPECT_TRUE(decoder.pending());
  std::vector<int> out;
  decoder.flush(out);
  EXPECT_EQ(out, std::vector<int>{27});
}

TEST(KeyDecoder, FlushTurnsAnyPartialSequenceIntoOneEscapeKey) {
  const std::vector<std::string> partials = {
      esc(""),
      esc("["),
      esc("O"),
      esc("[["),
      esc("[1;5"),
      esc("[?1 "),
      esc("[" + std::string(100, '3')),
  };
  for (const std::string& partial : partials) {
    // Leaves out the escape byte and cuts the long run of digits short. For the lone escape,
    // position 1 equals the size, which substr allows and answers with an empty string.
    SCOPED_TRACE(partial.substr(1, 20));
    key_decoder decoder;
    // Even the run of a hundred digits gives nothing early: its one Escape comes only when the
    // sequence ends or is flushed.
    EXPECT_TRUE(feed_all(decoder, partial).empty());
    EXPECT_TRUE(decoder.pending());
    std::vector<int> out;
    decoder.flush(out);
    EXPECT_EQ(out, std::vector<int>{27});
    EXPECT_FALSE(decoder.pending());
    // An A shows that flush dropped the partial sequence: were ESC [ 1 ; 5 still held, the A would
    // complete ctrl+up and give 224, 141.
    EXPECT_EQ(feed_all(decoder, "A"), std::vector<int>{'A'});
  }
}

TEST(KeyDecoder, FlushWithNothingPendingGivesNothing) {
  key_decoder decoder;
  std::vector<int> out;
  decoder.flush(out);
  EXPECT_TRUE(out.empty());

  out = feed_all(decoder, esc("[A") + "q");
  decoder.flush(out);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(out, (std::vector<int>{224, 72, 'q'}));
}

}  // namespace
