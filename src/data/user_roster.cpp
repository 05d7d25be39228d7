#include "data/user_roster.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/run_stop.h"
#include "data/record_file.h"

namespace {

constexpr std::uint8_t emptySlot = 0xFF;

// Only a to z are folded. Bytes 128 to 255 are accented letters of the
// BBS's character set and must compare exactly as stored.
char upperCasedByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

RosterName rosterNameOf(const PString& text) {
  RosterName name;
  name.length = static_cast<std::uint8_t>(
      std::min<std::size_t>(text.length, rosterNameSize));
  std::memcpy(name.chars, text.chars.data(), name.length);
  return name;
}

bool sameName(const RosterName& a, const RosterName& b) {
  return std::memcmp(&a, &b, sizeof(RosterName)) == 0;
}

std::size_t hashOf(const RosterName& name) {
  std::uint64_t words[4];
  static_assert(sizeof words == sizeof(RosterName));
  std::memcpy(words, &name, sizeof words);
  std::uint64_t hash = words[0] * 0x9E3779B97F4A7C15ull;
  hash = (hash ^ (hash >> 32) ^ words[1]) * 0xC2B2AE3D27D4EB4Full;
  hash = (hash ^ (hash >> 29) ^ words[2]) * 0x165667B19E3779F9ull;
  hash = (hash ^ (hash >> 32) ^ words[3]) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(hash ^ (hash >> 31));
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

// Room for `names` distinct names with the index at most 70% full, so that
// a probe ends soon.
bool hasRoomFor(const RosterIndex& index, std::size_t names) {
  return names * 10 <= index.capacity * 7;
}

void growIndex(RosterIndex* index, std::size_t capacity) {
  RosterIndex grown;
  grown.capacity = capacity;
  grown.slots = new (std::nothrow) RosterName[grown.capacity];
  if (grown.slots == nullptr)
    outOfMemory();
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
}

void addToIndex(RosterIndex* index, const RosterName& name) {
  if (!hasRoomFor(*index, index->used + 1))
    growIndex(index, std::max<std::size_t>(1024, index->capacity * 2));
  RosterName* slot = slotFor(*index, name, hashOf(name));
  if (slot->length == emptySlot) {
    *slot = name;
    ++index->used;
  }
}

}  // namespace

PString upperCased(const PString& text) {
  PString result = text;
  for (std::size_t i = 0; i < result.length; ++i)
    result.chars[i] = upperCasedByte(result.chars[i]);
  return result;
}

void clear(UserRoster* roster) {
  *roster = UserRoster{};
}

void reserveNames(UserRoster* roster, std::size_t names) {
  if (!hasRoomFor(roster->index, names))
    growIndex(&roster->index, names * 10 / 7 + 1);
}

void addName(UserRoster* roster, const PString& name) {
  auto* node = new (std::nothrow) RosterNode;
  if (node == nullptr)
    outOfMemory();
  node->name = rosterNameOf(name);
  node->next = roster->head;
  roster->head = node;
  addToIndex(&roster->index, node->name);
}

std::int32_t count(const UserRoster& roster) {
  std::int32_t nodes = 0;
  for (const RosterNode* node = roster.head; node != nullptr; node = node->next)
    ++nodes;
  return nodes;
}

// The fold of upperCasedByte on eight bytes at once: a byte whose low seven
// bits lie in a to z and whose top bit is clear loses its 0x20 bit.
std::uint64_t upperCasedWord(std::uint64_t bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::uint64_t low = bytes & (0x7F * ones);
  std::uint64_t fromA = low + (0x80 - 'a') * ones;      // top bit: >= 'a'
  std::uint64_t pastZ = low + (0x80 - 'z' - 1) * ones;  // top bit: > 'z'
  std::uint64_t letters = (fromA ^ pastZ) & ~bytes & (0x80 * ones);
  return bytes ^ (letters >> 2);
}

RosterKey lookupKey(std::string_view name) {
  RosterKey key;
  key.name.length =
      static_cast<std::uint8_t>(std::min(name.size(), rosterNameSize));
  std::memcpy(key.name.chars, name.data(), key.name.length);
  // The length byte (at most 30) and the zero padding lie outside a to z,
  // so folding the whole block leaves them as they are.
  std::uint64_t words[4];
  std::memcpy(words, &key.name, sizeof words);
  for (std::uint64_t& word : words)
    word = upperCasedWord(word);
  std::memcpy(&key.name, words, sizeof words);
  key.hash = hashOf(key.name);
  return key;
}

void prefetch(const UserRoster& roster, const RosterKey& key) {
  if (roster.index.capacity != 0)
    __builtin_prefetch(
        &roster.index.slots[homeSlot(key.hash, roster.index.capacity)]);
}

bool contains(const UserRoster& roster, const RosterKey& key) {
  if (roster.index.capacity == 0)
    return false;
  return slotFor(roster.index, key.name, key.hash)->length != emptySlot;
}

void release(UserRoster* roster) {
  while (RosterNode* node = roster->head) {
    roster->head = node->next;
    delete node;
  }
  delete[] roster->index.slots;
  roster->index = RosterIndex{};
}

void loadUserRoster(UserRoster* roster, const PString& userDataDir) {
  clear(roster);
  RecordFile users;
  setName(&users, join(userDataDir, pstring("\\users.dat")));
  openExisting(&users, userRecordSize);
  checkIo(CheckSite::openUserFile);
  reserveNames(roster, users.length / userRecordSize);
  UserRecord record;
  for (;;) {
    bool end = atEnd(&users);
    checkIo(CheckSite::userFileAtEnd);
    if (end)
      break;
    readRecord(&users, record.bytes.data());
    checkIo(CheckSite::readUserRecord);
    addName(roster, upperCased(userName(record)));
  }
  close(&users);
  checkIo(CheckSite::closeUserFile);
}
