#include "data/user_roster.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/run_stop.h"
#include "data/record_file.h"

namespace {

RosterName rosterNameOf(const PString& text) {
  RosterName name;
  name.length = static_cast<std::uint8_t>(
      std::min<std::size_t>(text.length, rosterNameSize));
  std::memcpy(name.chars, text.chars.data(), name.length);
  return name;
}

bool sameName(const RosterName& a, const RosterName& b) {
  return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

std::size_t hashOf(const RosterName& name) {
  std::uint64_t hash = 14695981039346656037ull ^ name.length;
  for (std::size_t i = 0; i < name.length; ++i) {
    hash ^= static_cast<unsigned char>(name.chars[i]);
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// The slot that holds `name`, or the empty slot where it belongs.
RosterNode** slotFor(const RosterIndex& index, const RosterName& name) {
  std::size_t mask = index.capacity - 1;
  for (std::size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
    RosterNode** slot = &index.slots[i];
    if (*slot == nullptr || sameName((*slot)->name, name))
      return slot;
  }
}

[[noreturn]] void outOfMemory() {
  runError(203, CheckSite::allocateRosterName);
}

// Keeps the index at most half full, so that a probe ends soon.
void makeRoomInIndex(RosterIndex* index) {
  if ((index->used + 1) * 2 <= index->capacity)
    return;
  RosterIndex grown;
  grown.capacity = std::max<std::size_t>(1024, index->capacity * 2);
  grown.slots = new (std::nothrow) RosterNode*[grown.capacity]();
  if (grown.slots == nullptr)
    outOfMemory();
  for (std::size_t i = 0; i < index->capacity; ++i) {
    if (index->slots[i] != nullptr)
      *slotFor(grown, index->slots[i]->name) = index->slots[i];
  }
  grown.used = index->used;
  delete[] index->slots;
  *index = grown;
}

void addToIndex(RosterIndex* index, RosterNode* node) {
  makeRoomInIndex(index);
  RosterNode** slot = slotFor(*index, node->name);
  if (*slot == nullptr) {
    *slot = node;
    ++index->used;
  }
}

}  // namespace

PString upperCased(const PString& text) {
  // Only a to z are folded. Bytes 128 to 255 are accented letters of the
  // BBS's character set and must compare exactly as stored.
  PString result = text;
  for (std::size_t i = 0; i < result.length; ++i) {
    if (result.chars[i] >= 'a' && result.chars[i] <= 'z')
      result.chars[i] = static_cast<char>(result.chars[i] - 32);
  }
  return result;
}

void clear(UserRoster* roster) {
  *roster = UserRoster{};
}

void addName(UserRoster* roster, const PString& name) {
  auto* node = new (std::nothrow) RosterNode;
  if (node == nullptr)
    outOfMemory();
  node->name = rosterNameOf(name);
  node->next = roster->head;
  roster->head = node;
  addToIndex(&roster->index, node);
}

std::int32_t count(const UserRoster& roster) {
  std::int32_t nodes = 0;
  for (const RosterNode* node = roster.head; node != nullptr; node = node->next)
    ++nodes;
  return nodes;
}

bool contains(const UserRoster& roster, const PString& name) {
  if (roster.index.capacity == 0)
    return false;
  return *slotFor(roster.index, rosterNameOf(name)) != nullptr;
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
