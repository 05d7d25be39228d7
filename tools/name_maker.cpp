/*
 * Builds user names from small word tables and derives variants of a finished name that a 30-byte
 * comparison must treat as the same user or as another. The choices all come from the one Random
 * that NameMaker refers to, so adding or removing a draw changes the names that follow for the
 * same seed. userName picks a kind of name, puts it together from the private helpers and tries
 * again until its length fits. otherCase, otherTail and nearMiss then work on such a name and rely
 * on its length limits.
 */
#include "name_maker.h"

#include <algorithm>
#include <array>

namespace makebbs {

namespace {

// The position in a table is what a draw selects, so reordering or extending it changes the names
// that a seed gives.
constexpr std::array<const char*, 52> nameSyllables = {
    "al", "an", "ar", "bel", "bo", "ca", "da", "del", "di", "el", "en",
    "fa", "ga", "ha", "il",  "is", "ja", "jo", "ka",  "ki", "la", "le",
    "li", "lo", "ma", "mi",  "mo", "na", "ne", "ni",  "no", "ol", "pa",
    "pe", "ra", "re", "ri",  "ro", "sa", "se", "si",  "so", "ta", "te",
    "ti", "to", "va", "vi",  "wa", "yo", "za", "zo"};

constexpr std::array<const char*, 8> firstNameEndings = {"",  "",  "n",  "r",
                                                         "s", "k", "th", "x"};

constexpr std::array<const char*, 12> lastNameEndings = {
    "son", "sen", "ski", "berg", "ez", "ini",
    "ov",  "ton", "ley", "man",  "er", ""};

constexpr std::array<const char*, 30> handleWords = {
    "Dark",  "Star",  "Night", "Owl",    "Blade", "Runner", "Iron",  "Wolf",
    "Cyber", "Punk",  "Ghost", "Byte",   "Modem", "Storm",  "Pixel", "Zero",
    "Cool",  "Neon",  "Acid",  "Phreak", "Turbo", "Shadow", "Echo",  "Viper",
    "Nova",  "Raven", "Frost", "Hack",   "Lord",  "Wizard"};

// Code page 437 letters that exist in both cases, by the plain letter they
// stand in for.
struct AccentedLetter {
  char plain;
  unsigned char small;
  unsigned char capital;
};
constexpr std::array<AccentedLetter, 6> accentedLetters = {{
    {'e', 0x82, 0x90},  // é É
    {'u', 0x81, 0x9A},  // ü Ü
    {'a', 0x84, 0x8E},  // ä Ä
    {'o', 0x94, 0x99},  // ö Ö
    {'c', 0x87, 0x80},  // ç Ç
    {'n', 0xA4, 0xA5},  // ñ Ñ
}};

// Folds a to z only and leaves accented bytes alone whatever the locale, unlike std::toupper.
char toUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string capitalized(std::string word) {
  if (!word.empty()) {
    word[0] = toUpper(word[0]);
  }
  return word;
}

template <std::size_t n>
const char* pick(Random& random, const std::array<const char*, n>& words) {
  return words[random.below(n)];
}

}  // namespace

// Every step can be undone: a shift combined by xor loses nothing, and multiplying by an odd
// number is reversible modulo 2^64. An even factor would break the promise of distinct outputs.
std::uint64_t mixBits(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

std::uint64_t Random::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  return mixBits(state_);
}

// Uses up one draw whatever the probability. At 0 it is never true and at 1 always, because the
// drawn value is at least 0 and below 1.
bool Random::chance(double probability) {
  // 53 bits: the resolution of a double in [0, 1).
  return static_cast<double>(next() >> 11) * 0x1.0p-53 < probability;
}

std::string NameMaker::syllables(int count) {
  std::string word;
  for (int i = 0; i < count; ++i) {
    word += pick(random_, nameSyllables);
  }
  return word;
}

std::string NameMaker::firstName() {
  return capitalized(syllables(2 + static_cast<int>(random_.below(2))) +
                     pick(random_, firstNameEndings));
}

std::string NameMaker::lastName() {
  return capitalized(syllables(1 + static_cast<int>(random_.below(3))) +
                     pick(random_, lastNameEndings));
}

std::string NameMaker::handle() {
  std::string name = pick(random_, handleWords);
  name += pick(random_, handleWords);
  // Half of the handles stay as they are, a quarter get a number from 0 to 99 and a quarter turn
  // to small letters.
  switch (random_.below(4)) {
    case 0:
      name += std::to_string(random_.below(100));
      break;
    case 1:
      for (char& c : name) {
        c = toLower(c);
      }
      break;
    default:
      break;
  }
  return name;
}

std::string NameMaker::longName() {
  std::string name =
      firstName() + ' ' + firstName() + ' ' + lastName() + '-' + lastName();
  // Brings the name past the 30 compared bytes: 28 bytes plus a blank and a last name of 6 give
  // 35. The cut below then limits it to 45.
  while (name.size() < shortestLongName) {
    name += ' ' + lastName();
  }
  return name.substr(0, longestLongName);
}

void NameMaker::addAccent(std::string& name) {
  // Starts at a random byte and goes round the name once, accenting the first letter that has an
  // accented form. In "Kim Dov" only the o has one, so each start ends there. A name without such
  // a letter stays as it is, and an empty one is not allowed, as below needs a bound above 0.
  const std::size_t start = random_.below(name.size());
  for (std::size_t k = 0; k < name.size(); ++k) {
    char& c = name[(start + k) % name.size()];
    for (const AccentedLetter& letter : accentedLetters) {
      if (c == letter.plain) {
        c = static_cast<char>(letter.small);
        return;
      }
      if (c == toUpper(letter.plain)) {
        c = static_cast<char>(letter.capital);
        return;
      }
    }
  }
}

std::string NameMaker::userName() {
  // Drawn once, outside the loop, so that kinds rejected more often for their length do not become
  // rarer. Of 100 values, 8 give long names, 52 first and last names, 15 handles, 7 a first name
  // with an initial, 9 all capitals and 9 all small letters.
  const std::uint64_t kind = random_.below(100);
  if (kind < 8) {
    return longName();
  }
  for (;;) {
    std::string name;
    if (kind < 60) {
      name = firstName() + ' ' + lastName();
    } else if (kind < 75) {
      name = handle();
    } else if (kind < 82) {
      name = firstName() + ' ' + toUpper(pick(random_, nameSyllables)[0]) + '.';
    } else if (kind < 91) {
      name = firstName() + ' ' + lastName();
      for (char& c : name) {
        c = toUpper(c);
      }
    } else {
      name = firstName() + ' ' + lastName();
      for (char& c : name) {
        c = toLower(c);
      }
    }
    // Comes after the change of case, because toUpper and toLower pass over accented bytes;
    // addAccent picks the small or capital form to suit the letter it replaces.
    if (random_.chance(0.12)) {
      addAccent(name);
    }
    if (name.size() >= shortestName && name.size() <= longestShortName) {
      return name;
    }
  }
}

std::string NameMaker::otherCase(std::string_view name) {
  std::string variant(name);
  bool changed = false;
  for (char& c : variant) {
    if (isLetter(c) && random_.chance(0.5)) {
      c = c >= 'a' ? toUpper(c) : toLower(c);
      changed = true;
    }
  }
  // If chance left every letter alone, the first one is switched, so the result differs from the
  // name unless that has no letter a to z at all.
  if (!changed) {
    for (char& c : variant) {
      if (isLetter(c)) {
        c = c >= 'a' ? toUpper(c) : toLower(c);
        break;
      }
    }
  }
  return variant;
}

// Needs a name of at least 30 bytes: a shorter one would be kept whole and the tail would fall
// into the compared bytes. The result has at most 35.
std::string NameMaker::otherTail(std::string_view longName) {
  std::string variant(longName.substr(0, 30));
  variant += random_.chance(0.5) ? " Jr." : "ville";
  return variant;
}

std::string NameMaker::nearMiss(std::string_view name) {
  // Each kind is only tried on a name it can change in a compared byte: a
  // blank after byte 30, say, would be cut off before the comparison.
  std::string variant(name);
  // The size of the name stands for "no accent found". Later finds replace earlier ones, so the
  // last accented letter within the first 30 bytes is used.
  std::size_t accent = variant.size();
  for (std::size_t i = 0; i < variant.size() && i < 30; ++i) {
    for (const AccentedLetter& letter : accentedLetters) {
      const auto byte = static_cast<unsigned char>(variant[i]);
      if (byte == letter.small || byte == letter.capital) {
        accent = i;
      }
    }
  }
  // Draws again until a kind fits. This ends because one always can: a name under 30 bytes takes
  // the blank, and any other can be cut to 29.
  for (;;) {
    switch (random_.below(4)) {
      case 0:
        if (accent < variant.size()) {
          for (const AccentedLetter& letter : accentedLetters) {
            const auto byte = static_cast<unsigned char>(variant[accent]);
            if (byte == letter.small || byte == letter.capital) {
              variant[accent] = static_cast<char>(
                  byte == letter.small ? letter.capital : letter.small);
              return variant;
            }
          }
        }
        break;
      case 1:
        if (variant.size() >= 30) {
          return variant.substr(0, 29);
        }
        break;
      case 2:
        // The size check keeps the result at 3 bytes or more, and the position is drawn from the
        // first 30, as a byte dropped further on would not be compared.
        if (variant.size() > shortestName) {
          variant.erase(
              random_.below(std::min<std::size_t>(variant.size(), 30)), 1);
          return variant;
        }
        break;
      default:
        if (variant.size() < 30) {
          return variant + ' ';
        }
        break;
    }
  }
}

}  // namespace makebbs
