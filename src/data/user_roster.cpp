#include "data/user_roster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "console/run_stop.h"
#include "host/host.h"

namespace quorvex {

namespace {

constexpr std::uint8_t emptySlot = 0xFF;

bool sameName(const RosterName& a, const RosterName& b) {
  return std::memcmp(&a, &b, sizeof(RosterName)) == 0;
}

// The four products are independent, so that they are made at once; the
// index uses the hash's high bits, each of which depends on every bit of
// its word.
std::size_t hashOf(const RosterName& name) {
  std::uint64_t words[4];
  static_assert(sizeof words == sizeof(RosterName));
  std::memcpy(words, &name, sizeof words);
  return static_cast<std::size_t>(
      (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^
      (words[2] * 0x165667B19E3779F9ull) ^ (words[3] * 0xD6E8FEB86659FD93ull));
}

// The slot where a probe for `hash` begins: the hash scaled to the capacity,
// which costs a multiplication where a remainder would cost a division.
std::size_t homeSlot(std::size_t hash, std::size_t capacity) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::size_t>((Wide{hash} * capacity) >> 64);
}

// The slot that holds `name`, or the empty slot where it belongs.
RosterName* slotFor(const RosterIndex& index, const RosterName& name,
                    std::size_t hash) {
  for (std::size_t i = homeSlot(hash, index.capacity);;
       i = i + 1 == index.capacity ? 0 : i + 1) {
    RosterName* slot = &index.slots[i];
    if (slot->length == emptySlot || sameName(*slot, name))
      return slot;
  }
}

[[noreturn]] void outOfMemory() {
  runError(203, CheckSite::allocateRosterName);
}

// The most memory the index takes at a quarter full.
constexpr std::size_t quarterFullLimit = std::size_t{32} << 20;

// The slots that hold `names` distinct names with the index at most a
// quarter full, where a probe for a name that is there nearly always ends at
// its first slot; past quarterFullLimit at most half full, where it ends on
// average at its first or second, so that a million users stay within the
// run's memory. Each further slot costs a mispredicted branch.
std::size_t slotsFor(std::size_t names) {
  if (names * 4 * sizeof(RosterName) <= quarterFullLimit)
    return names * 4;
  return names * 2;
}

bool hasRoomFor(const RosterIndex& index, std::size_t names) {
  return slotsFor(names) <= index.capacity;
}

// 203 when the memory cannot be had; the index is then as it was.
int growIndex(RosterIndex* index, std::size_t capacity) {
  RosterIndex grown;
  grown.capacity = capacity;
  grown.slots = new (std::nothrow) RosterName[grown.capacity];
  if (grown.slots == nullptr)
    return 203;
  host::preferLargePages(grown.slots, grown.capacity * sizeof(RosterName));
  for (std::size_t i = 0; i < grown.capacity; ++i)
    grown.slots[i].length = emptySlot;
  for (std::size_t i = 0; i < index->capacity; ++i) {
    if (index->slots[i].length != emptySlot)
      *slotFor(grown, index->slots[i], hashOf(index->slots[i])) =
          index->slots[i];
  }
  grown.used = index->used;
  delete[] index->slots;
  *index = grown;
  return 0;
}

int addToIndex(RosterIndex* index, const RosterKey& key) {
  if (!hasRoomFor(*index, index->used + 1)) {
    if (int code =
            growIndex(index, std::max<std::size_t>(1024, index->capacity * 2)))
      return code;
  }
  RosterName* slot = slotFor(*index, key.name, key.hash);
  if (slot->length == emptySlot) {
    *slot = key.name;
    ++index->used;
  }
  return 0;
}

int addKey(UserRoster* roster, const RosterKey& key) {
  if (int code = addToIndex(&roster->index, key))
    return code;
  ++roster->names;
  return 0;
}

// The slot where an insert of the key begins, asked for with the intent to
// write it.
void prefetchForInsert(const RosterIndex& index, const RosterKey& key) {
  if (index.capacity != 0)
    __builtin_prefetch(&index.slots[homeSlot(key.hash, index.capacity)], 1);
}

}  // namespace

void clear(UserRoster* roster) {
  *roster = UserRoster{};
}

void reserveNames(UserRoster* roster, std::size_t names) {
  if (!hasRoomFor(roster->index, names) &&
      growIndex(&roster->index, slotsFor(names)) != 0)
    outOfMemory();
}

void addName(UserRoster* roster, const PString& name) {
  if (addKey(roster, lookupKey(textOf(name))) != 0)
    outOfMemory();
}

// The key of a user's name field is what addName stores for the name: its
// first 30 characters, a to z folded.
void addUserNames(UserRoster* roster, const char* records, std::size_t count) {
  static_assert(userNameOffset + nameFieldSpan <= userRecordSize,
                "a key is made from a fixed span of the name field");
  RosterKey keys[userBatchSize];
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = lookupKeyOfField(records + i * userRecordSize + userNameOffset);
    prefetchForInsert(roster->index, keys[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (addKey(roster, keys[i]) != 0)
      outOfMemory();
  }
}

std::int32_t count(const UserRoster& roster) {
  return roster.names;
}

// Sixteen bytes of a name, worked on at once (a GNU vector extension, which
// GCC and Clang lower to the target's own vector instructions).
using NameLane = signed char __attribute__((vector_size(16)));
using ByteLane = unsigned char __attribute__((vector_size(16)));

// The fold of upperCased on a lane. Moved by 128 - 'a', with wrapping, a to
// z become the 26 lowest signed bytes, and no other byte does.
NameLane upperCasedLane(NameLane bytes) {
  auto moved =
      reinterpret_cast<NameLane>(reinterpret_cast<ByteLane>(bytes) +
                                 static_cast<unsigned char>(128 - 'a'));
  NameLane letters = moved < static_cast<signed char>(-128 + ('z' - 'a' + 1));
  return bytes ^ (letters & 0x20);
}

// For each length of a name, what of a field's 32 bytes it keeps: the places
// 1 to `length`. Place 0, the length, is put in apart.
struct alignas(32) NameMask {
  signed char bytes[nameFieldSpan];
};

constexpr std::array<NameMask, rosterNameSize + 1> nameMasks = [] {
  std::array<NameMask, rosterNameSize + 1> masks{};
  for (std::size_t length = 0; length <= rosterNameSize; ++length) {
    for (std::size_t place = 1; place <= length; ++place)
      masks[length].bytes[place] = -1;
  }
  return masks;
}();

RosterKey lookupKeyOfField(const char* field) {
  // A fixed span read at once and masked, not a copy of the name's own
  // length: a run looks up every record, and a store of varying length read
  // back at once would stall each lookup.
  NameLane lanes[2];
  NameLane kept[2];
  static_assert(sizeof lanes == nameFieldSpan && sizeof kept == nameFieldSpan);
  std::memcpy(lanes, field, sizeof lanes);
  auto length = std::min<std::uint8_t>(static_cast<std::uint8_t>(field[0]),
                                       rosterNameSize);
  std::memcpy(kept, nameMasks[length].bytes, sizeof kept);
  lanes[0] = upperCasedLane(lanes[0] & kept[0]);
  lanes[1] = upperCasedLane(lanes[1] & kept[1]);
  lanes[0] |= NameLane{static_cast<signed char>(length)};
  RosterKey key;
  std::memcpy(&key.name, lanes, sizeof lanes);
  key.hash = hashOf(key.name);
  return key;
}

RosterKey lookupKey(std::string_view name) {
  char field[nameFieldSpan] = {};
  std::size_t length = std::min(name.size(), rosterNameSize);
  field[0] = static_cast<char>(length);
  std::memcpy(field + 1, name.data(), length);
  return lookupKeyOfField(field);
}

bool contains(const UserRoster& roster, const RosterKey& key) {
  if (roster.index.capacity == 0)
    return false;
  return slotFor(roster.index, key.name, key.hash)->length != emptySlot;
}

// Flattened: each key is made in line, not by a call per record.
[[gnu::flatten]] std::uint32_t usersNamedIn(const UserRoster& roster,
                                            const char* records,
                                            std::size_t count,
                                            std::size_t recordSize,
                                            std::size_t fieldOffset) {
  const RosterIndex& index = roster.index;
  if (index.capacity == 0)
    return 0;
  RosterKey keys[32];  // one for each bit of the answer
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = lookupKeyOfField(records + i * recordSize + fieldOffset);
    __builtin_prefetch(&index.slots[homeSlot(keys[i].hash, index.capacity)]);
  }
  std::uint32_t named = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (slotFor(index, keys[i].name, keys[i].hash)->length != emptySlot)
      named |= std::uint32_t{1} << i;
  }
  return named;
}

void release(UserRoster* roster) {
  delete[] roster->index.slots;
  *roster = UserRoster{};
}

}  // namespace quorvex
