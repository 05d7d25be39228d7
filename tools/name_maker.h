// Random user names that look like those of a real BBS, and the near misses
// that a careless comparison would get wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace makebbs {

// The splitmix64 finalizer. It is a bijection, so distinct inputs give
// distinct outputs; records tagged with it can never come out alike.
std::uint64_t mixBits(std::uint64_t x);

// A fixed random sequence of our own: the standard library's distributions
// differ between implementations, and one seed must make the same BBS on
// every host.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform enough in [0, bound) for test data; bound must be above 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // True with the given probability, 0 to 1.
  bool chance(double probability);

 private:
  std::uint64_t state_;
};

inline constexpr std::size_t shortestName = 3;
inline constexpr std::size_t longestShortName = 25;
// Long names stay short enough that a variant with another tail still fits
// in a transfer record's 71 bytes.
inline constexpr std::size_t shortestLongName = 31;
inline constexpr std::size_t longestLongName = 45;

class NameMaker {
 public:
  explicit NameMaker(Random& random) : random_(random) {}

  // Mostly "First Last" in title case, some handles, some all capitals or
  // all small letters, some with a code page 437 accented letter, and a few
  // long ones of 31 to 45 bytes.
  std::string userName();

  // The same name with some letters a to z in the other case: the same user.
  std::string otherCase(std::string_view name);

  // A name of over 30 bytes with its first 30 bytes kept and another tail:
  // the same user.
  std::string otherTail(std::string_view longName);

  // A name that differs from the given one in a byte that counts: a
  // trailing blank, the other case of an accented letter, a long name cut to
  // 29 bytes, or a letter dropped. Not a user, unless it happens to be
  // someone else's name.
  std::string nearMiss(std::string_view name);

 private:
  std::string syllables(int count);
  std::string firstName();
  std::string lastName();
  std::string handle();
  std::string longName();
  void addAccent(std::string& name);

  Random& random_;
};

}  // namespace makebbs
