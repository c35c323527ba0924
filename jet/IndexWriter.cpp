/*
 * Turns a text into sort-key bytes by table lookup, treating ASCII capitals as small letters, and
 * appends them to a key.
 */
#include "jet/IndexWriter.h"

#include <algorithm>
#include <iterator>

namespace jet {

bool appendGeneralTextKey(std::vector<uint8_t>& key, const std::string& text) {
  static constexpr struct { char c; uint8_t code; } kCodes[] = {
      {'1', 0x38}, {'a', 0x4A}, {'b', 0x4C}, {'c', 0x4D}, {'d', 0x4F},
      {'e', 0x51}, {'f', 0x53}, {'g', 0x55}, {'h', 0x57}, {'i', 0x59}, {'j', 0x5B}, {'l', 0x5E},
      {'m', 0x60}, {'n', 0x62}, {'o', 0x64}, {'p', 0x66}, {'q', 0x68}, {'r', 0x69}, {'s', 0x6B},
      {'t', 0x6D}, {'u', 0x6F}, {'y', 0x76}};
  // Built apart from `key`, which stays as it was when a character has no code. "Ab" gives 7F 4A
  // 4C 01.
  std::vector<uint8_t> out{0x7F};
  for (char ch : text) {
    char lower = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    auto it = std::find_if(std::begin(kCodes), std::end(kCodes), [&](const auto& k) { return k.c == lower; });
    if (it == std::end(kCodes)) return false;
    out.push_back(it->code);
  }
  // Lower than every code in the table, so "a" sorts before "ab".
  out.push_back(0x01);  // end of the text
  key.insert(key.end(), out.begin(), out.end());
  return true;
}

} // namespace jet
