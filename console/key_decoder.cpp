// The key decoder: the bytes a terminal sends turned into the key codes of key_codes.h, every
// spelling of a key in one table, a partial sequence kept across reads.

#include "console/key_decoder.h"

#include <cstddef>
#include <string_view>

namespace console {
namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char del = 0x7f;

// The most bytes of one sequence kept before its final byte; what comes after is skipped.
constexpr std::size_t max_sequence = 32;

// Parameters are clamped here so that a long run of digits cannot overflow.
constexpr int max_parameter = 9999;

constexpr int shift_bit = 1;
constexpr int alt_bit = 2;
constexpr int ctrl_bit = 4;

struct code_pair {
  int prefix;
  int code;
};

// The codes of one key alone and with each modifier. Ctrl wins over Alt, and Alt over Shift.
struct key_entry {
  code_pair plain;
  code_pair shift;
  code_pair ctrl;
  code_pair alt;
};

constexpr code_pair ext(int code) {
  return {extended_prefix, code};
}
constexpr code_pair fn(int code) {
  return {function_prefix, code};
}

// Shift does not change the codes of these keys.
constexpr key_entry editing_key(int plain, int ctrl, int alt) {
  return {ext(plain), ext(plain), ext(ctrl), fn(alt)};
}

constexpr key_entry function_key(int number) {
  return {fn(58 + number), fn(83 + number), fn(93 + number), fn(103 + number)};
}

constexpr key_entry up = editing_key(key_up, 141, 152);
constexpr key_entry down = editing_key(key_down, 145, 160);
constexpr key_entry left = editing_key(key_left, 115, 155);
constexpr key_entry right = editing_key(key_right, 116, 157);
constexpr key_entry home = editing_key(71, 119, 151);
constexpr key_entry end = editing_key(79, 117, 159);
constexpr key_entry page_up = editing_key(73, 132, 153);
constexpr key_entry page_down = editing_key(81, 118, 161);
constexpr key_entry insert = editing_key(82, 146, 162);
constexpr key_entry delete_key = editing_key(83, 147, 163);

constexpr key_entry function_keys[] = {
    function_key(1),
    function_key(2),
    function_key(3),
    function_key(4),
    function_key(5),
    function_key(6),
    function_key(7),
    function_key(8),
    function_key(9),
    function_key(10),
    {ext(133), ext(135), ext(137), ext(139)},
    {ext(134), ext(136), ext(138), ext(140)},
};

const key_entry* f(int number) {
  return &function_keys[number - 1];
}

// The keys named by the final letter of ESC [ ... X or ESC O X.
const key_entry* letter_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return &up;
    case 'B':
      return &down;
    case 'C':
      return &right;
    case 'D':
      return &left;
    case 'H':
      return &home;
    case 'F':
      return &end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return f(final_byte - 'P' + 1);
    default:
      return nullptr;
  }
}

// The keys named by the number of ESC [ n ~.
const key_entry* tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return &home;
    case 2:
      return &insert;
    case 3:
      return &delete_key;
    case 4:
    case 8:
      return &end;
    case 5:
      return &page_up;
    case 6:
      return &page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return f(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return f(number - 11);
    case 23:
    case 24:
      return f(number - 12);
    default:
      return nullptr;
  }
}

// The Linux console sends ESC [ [ A to ESC [ [ E for F1 to F5.
const key_entry* linux_function_key(unsigned char final_byte) {
  if (final_byte >= 'A' && final_byte <= 'E') {
    return f(final_byte - 'A' + 1);
  }
  return nullptr;
}

// Splits "n;m" into numbers; an empty field is -1. False when a byte other than a digit or ';'
// is present (private markers, sub-parameters, intermediates): no key sequence uses them.
bool parse_parameters(std::string_view text, int (&fields)[2], int& count) {
  count = 0;
  if (text.empty()) {
    return true;
  }
  int value = -1;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';') {
      if (count == 2) {
        return false;
      }
      fields[count++] = value;
      value = -1;
    } else if (text[i] >= '0' && text[i] <= '9') {
      int digit = text[i] - '0';
      value = value < 0 ? digit : value * 10 + digit;
      if (value > max_parameter) {
        value = max_parameter;
      }
    } else {
      return false;
    }
  }
  return true;
}

// An absent or zero modifier field means no modifier, as does 1.
int modifier_bits(int field) {
  return field <= 1 ? 0 : (field - 1) & (shift_bit | alt_bit | ctrl_bit);
}

// The key of a control sequence ESC [ <parameters> <final byte>, or nullptr.
const key_entry* csi_key(std::string_view parameters, unsigned char final_byte, int& modifiers) {
  int fields[2] = {-1, -1};
  int count = 0;
  if (!parse_parameters(parameters, fields, count)) {
    return nullptr;
  }
  modifiers = count == 2 ? modifier_bits(fields[1]) : 0;
  if (final_byte == '~') {
    return count >= 1 ? tilde_key(fields[0]) : nullptr;
  }
  if (count >= 1 && fields[0] != -1 && fields[0] != 1) {
    return nullptr;
  }
  return letter_key(final_byte);
}

// The key of ESC O <modifier> <final letter>, or nullptr.
const key_entry* ss3_key(std::string_view parameters, unsigned char final_byte, int& modifiers) {
  int fields[2] = {-1, -1};
  int count = 0;
  if (!parse_parameters(parameters, fields, count) || count > 1) {
    return nullptr;
  }
  modifiers = count == 1 ? modifier_bits(fields[0]) : 0;
  return letter_key(final_byte);
}

void append(const key_entry& key, int modifiers, std::vector<int>& out) {
  const code_pair& codes = (modifiers & ctrl_bit)    ? key.ctrl
                           : (modifiers & alt_bit)   ? key.alt
                           : (modifiers & shift_bit) ? key.shift
                                                     : key.plain;
  out.push_back(codes.prefix);
  out.push_back(codes.code);
}

void append_byte(unsigned char byte, std::vector<int>& out) {
  out.push_back(byte == del ? key_backspace : byte);
}

bool printable(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x7e;
}

}  // namespace

void key_decoder::feed(unsigned char byte, std::vector<int>& out) {
  if (partial_.empty()) {
    if (byte == esc) {
      partial_.push_back(static_cast<char>(byte));
    } else {
      append_byte(byte, out);
    }
    return;
  }

  if (partial_.size() == 1 && (byte == '[' || byte == 'O')) {
    partial_.push_back(static_cast<char>(byte));
    return;
  }

  // A byte that cannot continue the sequence ends it as one key and is then read on its own.
  if (partial_.size() == 1 || !printable(byte)) {
    flush(out);
    feed(byte, out);
    return;
  }

  if (partial_ == "\x1b[" && byte == '[') {
    partial_.push_back(static_cast<char>(byte));
    return;
  }

  // Both ESC [ and ESC O collect parameter bytes: some terminals send ESC O 5 A for Ctrl+Up.
  const bool takes_parameters = partial_ != "\x1b[[";
  if (takes_parameters && byte < 0x40) {
    if (partial_.size() < max_sequence) {
      partial_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
    return;
  }

  finish(byte, out);
}

void key_decoder::finish(unsigned char final_byte, std::vector<int>& out) {
  std::string_view sequence = partial_;
  const key_entry* key = nullptr;
  int modifiers = 0;
  if (!overlong_) {
    if (sequence == "\x1b[[") {
      key = linux_function_key(final_byte);
    } else if (sequence[1] == 'O') {
      key = ss3_key(sequence.substr(2), final_byte, modifiers);
    } else {
      key = csi_key(sequence.substr(2), final_byte, modifiers);
    }
  }

  if (key != nullptr) {
    append(*key, modifiers, out);
  } else {
    out.push_back(key_escape);
  }
  partial_.clear();
  overlong_ = false;
}

void key_decoder::flush(std::vector<int>& out) {
  if (partial_.empty()) {
    return;
  }
  out.push_back(key_escape);
  partial_.clear();
  overlong_ = false;
}

}  // namespace console
