// Which transfer records survive a cleaning: the reference that the expected
// logs are made from. It is written here on its own, from the rule alone, so
// that a mistake in the program cannot be copied into the answer it is
// checked against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace makebbs {

// Only this many leading bytes of a name take part in a comparison.
inline constexpr std::size_t comparedNameLength = 30;

// The set of user names of users.dat.
class Roster {
 public:
  void add(std::string_view userName);
  // Whether a transfer record naming this user stays in its log: when the
  // two names are equal after a to z are turned into A to Z (every other
  // byte, blanks and 128 to 255 included, as stored) and both are cut to
  // their first 30 bytes.
  bool keeps(std::string_view transferUser) const;

 private:
  // A name in compared form, held in place: its length, then its bytes, the
  // rest zero. An open table of these costs one cache line per lookup; the
  // standard containers spent most of the generator's time on two million
  // lookups.
  using Key = std::array<char, 32>;
  static_assert(comparedNameLength + 1 <= sizeof(Key));
  static Key comparedForm(std::string_view name);
  static std::uint64_t hashOf(const Key& key);
  std::size_t slotOf(const Key& key) const;
  void grow();

  // A power of two in size, at most half full; a free slot has the length
  // byte 255, which no compared form has.
  std::vector<Key> slots_;
  std::size_t count_ = 0;
};

}  // namespace makebbs
