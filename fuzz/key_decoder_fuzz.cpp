// Feeds the key decoder any bytes, cut into reads at points the input itself chooses.
//
// Input: byte 0 gives the number of cuts (its low four bits), the next two bytes per cut give
// each cut's offset (little endian, taken modulo the length of the keyboard bytes), and the rest
// are the keyboard bytes. So every byte string, cut anywhere, is some input.
//
// Checked: no crash and no sanitizer report; every code is 0..255; after flush() nothing is
// pending and the next key decodes alone; cut into reads, with no time passing between them, the
// bytes give exactly the codes they give fed whole; and with the escape wait running out at each
// cut instead, the codes still stay in range and nothing is left pending.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/key_decoder.h"

namespace {

using console::key_decoder;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "key decoder: %s\n", what);
    std::abort();
  }
}

void require_codes_in_range(const std::vector<int>& codes) {
  for (const int code : codes) {
    require(code >= 0 && code <= 255, "a code outside 0..255");
  }
}

// Ends the decoding: what is still pending comes out, and the decoder is clean after it.
void finish(key_decoder& decoder, std::vector<int>& all) {
  std::vector<int> codes;
  decoder.flush(codes);
  require_codes_in_range(codes);
  all.insert(all.end(), codes.begin(), codes.end());
  require(!decoder.pending(), "pending after flush");
  codes.clear();
  decoder.feed('x', codes);
  require(codes == std::vector<int>{'x'}, "a key after flush does not decode alone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t cut_count = data[0] & 0x0f;
  const std::size_t header = std::min(size, 1 + 2 * cut_count);
  const std::uint8_t* keys = data + header;
  const std::size_t key_count = size - header;

  std::vector<std::size_t> cuts = {0, key_count};
  for (std::size_t i = 1; i + 1 < header; i += 2) {
    const std::size_t offset = data[i] | (static_cast<std::size_t>(data[i + 1]) << 8);
    cuts.push_back(key_count == 0 ? 0 : offset % (key_count + 1));
  }
  std::sort(cuts.begin(), cuts.end());

  key_decoder whole_decoder;
  std::vector<int> whole;
  for (std::size_t i = 0; i < key_count; ++i) {
    whole_decoder.feed(keys[i], whole);
  }
  require_codes_in_range(whole);
  finish(whole_decoder, whole);

  // Each read gets a fresh buffer, as the game's reader clears its own before every read.
  key_decoder split_decoder;
  key_decoder timed_decoder;
  std::vector<int> split;
  std::vector<int> timed;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    std::vector<int> codes;
    std::vector<int> timed_codes;
    if (timed_decoder.pending()) {
      timed_decoder.flush(timed_codes);
      require(!timed_decoder.pending(), "pending after flush");
    }
    for (std::size_t i = cuts[c]; i < cuts[c + 1]; ++i) {
      split_decoder.feed(keys[i], codes);
      timed_decoder.feed(keys[i], timed_codes);
    }
    require_codes_in_range(codes);
    require_codes_in_range(timed_codes);
    split.insert(split.end(), codes.begin(), codes.end());
    timed.insert(timed.end(), timed_codes.begin(), timed_codes.end());
  }
  finish(split_decoder, split);
  finish(timed_decoder, timed);
  require(split == whole, "cut into reads, the bytes decode differently from whole");
  return 0;
}
