// The run's set of user names, read once from users.dat.
//
// Names are held in one normal form: letters a to z turned into A to Z and
// only the first 30 characters kept; a name looked up is brought into the
// same form, and the comparison is then exact. Every record of users.dat
// counts as a name, duplicates and empty names included; each distinct name
// is kept once, in a hash index that answers `contains` in the same time for
// a roster of a thousand names as of a million: it holds the name itself,
// so a lookup reads one place of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/records.h"
#include "data/run_value.h"

namespace quorvex {

constexpr std::size_t rosterNameSize = 30;

// Made unfilled; a key fills it, the bytes after `length` zero, so that a
// name can be hashed and compared as a block of 32 bytes. Aligned to its
// size, so that a slot of the index never straddles two cache lines.
struct alignas(32) RosterName {
  std::uint8_t length;
  char chars[rosterNameSize + 1];
};

// Open addressing over the distinct names; an empty slot has a length that
// no name has, and nothing else of it is read.
struct RosterIndex {
  RosterName* slots = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

struct UserRoster {
  RosterIndex index;
  std::int32_t names = 0;  // every name added, duplicates included
};

// Makes the roster empty without freeing anything: for a new roster.
void clear(UserRoster* roster);

// Makes room in the index for this many names at once, so that loading a
// roster of known size grows the index once. Stops with 203 like addName.
void reserveNames(UserRoster* roster, std::size_t names);

// Adds the name's first 30 characters, a to z folded as lookups fold them.
// When memory cannot be had, the run stops with 203.
void addName(UserRoster* roster, const PString& name);

// Users are added a few at a time, the index memory of all of them asked
// for before the first is added: a large roster then waits for memory once
// per batch, not once per user.
constexpr std::size_t userBatchSize = 16;

// Adds the names of `count` users.dat records (at most userBatchSize, one
// after the other in `records`), as addName would add each. Stops with 203
// like addName.
void addUserNames(UserRoster* roster, const char* records, std::size_t count);

std::int32_t count(const UserRoster& roster);

// A name to look up: its first 30 characters and where the index keeps it.
struct RosterKey {
  RosterName name;
  std::size_t hash;
};

// The key for looking up `name`: its first 30 characters, with a to z
// turned into A to Z as upperCased does.
RosterKey lookupKey(std::string_view name);

// The bytes of a stored name field that a key is made from: the length byte
// and the 31 bytes after it.
constexpr std::size_t nameFieldSpan = sizeof(RosterName);

// The key for the name stored in a record's field: `field` points at the
// length byte, and all nameFieldSpan bytes from there must be readable.
// Bytes past the name's length are ignored, whatever they hold.
RosterKey lookupKeyOfField(const char* field);

// True when a stored name equals the key's name in length and every byte.
bool contains(const UserRoster& roster, const RosterKey& key);

// Which of `count` records (at most 32, of `recordSize` bytes one after the
// other, the name field at `fieldOffset`) name a user: bit i for record i.
// All their index memory is asked for at once, so the lookups wait once.
std::uint32_t usersNamedIn(const UserRoster& roster, const char* records,
                           std::size_t count, std::size_t recordSize,
                           std::size_t fieldOffset);

// Frees the index; the roster is empty afterwards.
void release(UserRoster* roster);

// The load from users.dat, in users_file.cpp.

// The name of users.dat in `userDataDir`.
PString userFileName(const PString& userDataDir);

// Fills the roster from users.dat in `userDataDir`; stops the run on any
// failure of the file, and with 203 when memory cannot be had.
void loadUserRoster(Run* run, UserRoster* roster, const PString& userDataDir);

}  // namespace quorvex
