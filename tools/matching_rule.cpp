#include "matching_rule.h"

#include <cstring>

namespace makebbs {

namespace {

constexpr char freeSlot = static_cast<char>(255);

}  // namespace

Roster::Key Roster::comparedForm(std::string_view name) {
  const std::string_view compared = name.substr(0, comparedNameLength);
  Key key{};
  key[0] = static_cast<char>(compared.size());
  for (std::size_t i = 0; i < compared.size(); ++i) {
    // Accented letters of the BBS's code page have case too, but only a to
    // z are folded: é (130) and É (144) stay different names.
    const char c = compared[i];
    key[i + 1] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

std::uint64_t Roster::hashOf(const Key& key) {
  std::uint64_t hash = 0;
  for (std::size_t at = 0; at < key.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + at, 8);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

// The slot that holds the key, or the free slot where it belongs.
std::size_t Roster::slotOf(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot][0] == freeSlot || slots_[slot] == key) {
      return slot;
    }
  }
}

void Roster::grow() {
  std::vector<Key> old = std::move(slots_);
  Key free{};
  free[0] = freeSlot;
  slots_.assign(old.empty() ? 64 : old.size() * 2, free);
  for (const Key& key : old) {
    if (key[0] != freeSlot) {
      slots_[slotOf(key)] = key;
    }
  }
}

void Roster::add(std::string_view userName) {
  if (2 * (count_ + 1) > slots_.size()) {
    grow();
  }
  const Key key = comparedForm(userName);
  Key& slot = slots_[slotOf(key)];
  if (slot[0] == freeSlot) {
    slot = key;
    ++count_;
  }
}

bool Roster::keeps(std::string_view transferUser) const {
  return !slots_.empty() &&
         slots_[slotOf(comparedForm(transferUser))][0] != freeSlot;
}

}  // namespace makebbs
