/*
 * The benchmark's reference cleaner: what a careful hand-written program
 * does to clean the transfer logs, without any of quorvex's own code, for
 * bench/run to time quorvex against.
 *
 *   reference_clean USERS WORKDIR LOG...
 *
 * USERS is users.dat (records of 1000 bytes, the user name's length byte at
 * offset 0); each LOG is a transfer log (records of 151 bytes, the user
 * field's length byte at offset 79). A transfer record is kept when its
 * user's first 30 characters, a to z turned into A to Z, are those of a
 * user of USERS. A log with nothing to remove is left as it is. Otherwise
 * its kept records are written, in runs, into WORKDIR/<log's name>.tmp, which
 * is flushed to the disk, renamed over the log, and the log's directory is
 * flushed; the old log is closed by a helper thread, so that the file
 * system's release of its blocks goes on while the next log is cleaned.
 *
 * Files are read 1 MiB at a time. The cleaned log keeps the old one's
 * permission bits; owner, access lists and the other safeguards of quorvex
 * are no part of this measure. Exits 0, or 1 with a message.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum {
  readSize = 1 << 20,
  userSize = 1000,
  userNameOffset = 0,
  transferSize = 151,
  transferUserOffset = 79,
  nameLength = 30,
  keySize = 32,
  maxLogs = 8,
};

static void fail(const char* what, const char* name) {
  fprintf(stderr, "reference_clean: %s %s: %s\n", what, name,
          errno ? strerror(errno) : "bad size");
  exit(1);
}

/* A name's compared form: its length (at most 30), its bytes with a to z
 * folded, and zeros after it. */
typedef struct {
  unsigned char bytes[keySize];
} Key;

static Key keyOf(const unsigned char* field, size_t fieldRoom) {
  Key key;
  size_t length = field[0];
  if (length > nameLength)
    length = nameLength;
  if (length > fieldRoom - 1)
    length = fieldRoom - 1;
  memset(&key, 0, sizeof key);
  key.bytes[0] = (unsigned char)length;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = field[1 + i];
    key.bytes[1 + i] = (c >= 'a' && c <= 'z') ? (unsigned char)(c - 32) : c;
  }
  return key;
}

static uint64_t hashOf(const Key* key) {
  uint64_t words[4], hash = 0;
  memcpy(words, key->bytes, sizeof words);
  for (int i = 0; i < 4; ++i) {
    hash = (hash ^ words[i]) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

/* Open addressing, a power of two in size, at most half full. A free slot
 * has the length byte 255, which no compared form has. */
typedef struct {
  Key* slots;
  size_t mask;
} KeySet;

static void initSet(KeySet* set, size_t names) {
  size_t capacity = 1024;
  while (capacity < 2 * names)
    capacity *= 2;
  set->slots = malloc(capacity * sizeof(Key));
  if (set->slots == NULL)
    fail("no memory for", "the users");
  for (size_t i = 0; i < capacity; ++i)
    set->slots[i].bytes[0] = 0xFF;
  set->mask = capacity - 1;
}

static Key* slotOf(const KeySet* set, const Key* key) {
  for (size_t i = hashOf(key) & set->mask;; i = (i + 1) & set->mask) {
    Key* slot = &set->slots[i];
    if (slot->bytes[0] == 0xFF || memcmp(slot, key, sizeof *key) == 0)
      return slot;
  }
}

/* Reads up to `size` bytes; fewer only at the end of the file. */
static size_t readFully(int fd, unsigned char* buffer, size_t size,
                        const char* name) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("cannot read", name);
    if (n == 0)
      break;
    got += (size_t)n;
  }
  return got;
}

static void loadUsers(KeySet* set, const char* usersName,
                      unsigned char* buffer) {
  int fd = open(usersName, O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0)
    fail("cannot open", usersName);
  initSet(set, (size_t)status.st_size / userSize);
  size_t held = 0;
  for (;;) {
    size_t got = readFully(fd, buffer + held, readSize, usersName);
    held += got;
    size_t users = held / userSize;
    for (size_t u = 0; u < users; ++u) {
      Key key = keyOf(buffer + u * userSize + userNameOffset, userSize);
      *slotOf(set, &key) = key;
    }
    memmove(buffer, buffer + users * userSize, held - users * userSize);
    held -= users * userSize;
    if (got < readSize)
      break;
  }
  errno = 0;
  if (held != 0)
    fail("partial record at the end of", usersName);
  close(fd);
}

static void writeAll(int fd, struct iovec* runs, int count, const char* name) {
  while (count > 0) {
    ssize_t n = writev(fd, runs, count < IOV_MAX ? count : IOV_MAX);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("cannot write", name);
    while (count > 0 && (size_t)n >= runs->iov_len) {
      n -= (ssize_t)runs->iov_len;
      ++runs;
      --count;
    }
    if (count > 0) {
      runs->iov_base = (char*)runs->iov_base + n;
      runs->iov_len -= (size_t)n;
    }
  }
}

/* The kept records of the log that precede its first removal, which were
 * read before there was a file to write them to. */
static void copyPrefix(int from, int to, off_t length, unsigned char* scratch,
                       const char* name) {
  for (off_t done = 0; done < length;) {
    size_t part = length - done < readSize ? (size_t)(length - done) : readSize;
    ssize_t n = pread(from, scratch, part, done);
    if (n <= 0)
      fail("cannot reread", name);
    struct iovec run = {scratch, (size_t)n};
    writeAll(to, &run, 1, name);
    done += n;
  }
}

static void* closeOldLog(void* descriptor) {
  close((int)(intptr_t)descriptor);
  return NULL;
}

static void flushDirectoryOf(const char* name) {
  char directory[PATH_MAX];
  snprintf(directory, sizeof directory, "%s", name);
  char* slash = strrchr(directory, '/');
  if (slash == NULL)
    strcpy(directory, ".");
  else if (slash == directory)
    slash[1] = '\0';
  else
    *slash = '\0';
  int fd = open(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || fsync(fd) != 0)
    fail("cannot flush the directory", directory);
  close(fd);
}

/* Cleans one log; a replaced log's descriptor is left to `closer`. Returns
 * whether `closer` was started. */
static int cleanLog(const KeySet* set, const char* logName, const char* workDir,
                    unsigned char* buffer, unsigned char* scratch,
                    pthread_t* closer) {
  int log = open(logName, O_RDONLY);
  struct stat status;
  if (log < 0 || fstat(log, &status) != 0)
    fail("cannot open", logName);
  const char* base = strrchr(logName, '/');
  base = base ? base + 1 : logName;
  char tempName[PATH_MAX];
  snprintf(tempName, sizeof tempName, "%s/%s.tmp", workDir, base);

  static struct iovec runs[readSize / transferSize + 1];
  int temp = -1;
  off_t offset = 0; /* of buffer[0] in the log */
  size_t held = 0;
  for (;;) {
    size_t got = readFully(log, buffer + held, readSize, logName);
    held += got;
    size_t records = held / transferSize;
    int count = 0;
    unsigned char* runStart = NULL;
    for (size_t r = 0; r < records; ++r) {
      unsigned char* record = buffer + r * transferSize;
      Key key =
          keyOf(record + transferUserOffset, transferSize - transferUserOffset);
      int kept = slotOf(set, &key)->bytes[0] != 0xFF;
      if (kept) {
        if (runStart == NULL)
          runStart = record;
        continue;
      }
      /* Until the first removal nothing is written: a log with nothing to
       * remove is not replaced. */
      if (temp < 0) {
        temp = open(tempName, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (temp < 0)
          fail("cannot create", tempName);
        copyPrefix(log, temp, offset, scratch, logName);
      }
      if (runStart != NULL) {
        runs[count].iov_base = runStart;
        runs[count].iov_len = (size_t)(record - runStart);
        ++count;
        runStart = NULL;
      }
    }
    if (runStart != NULL && temp >= 0) {
      runs[count].iov_base = runStart;
      runs[count].iov_len =
          (size_t)(buffer + records * transferSize - runStart);
      ++count;
    }
    if (temp >= 0)
      writeAll(temp, runs, count, tempName);
    size_t used = records * transferSize;
    memmove(buffer, buffer + used, held - used);
    held -= used;
    offset += (off_t)used;
    if (got < readSize)
      break;
  }
  errno = 0;
  if (held != 0)
    fail("partial record at the end of", logName);
  if (temp < 0) {
    close(log);
    return 0;
  }
  if (fchmod(temp, status.st_mode & 07777) != 0 || fsync(temp) != 0 ||
      close(temp) != 0)
    fail("cannot flush", tempName);
  if (rename(tempName, logName) != 0)
    fail("cannot rename over", logName);
  flushDirectoryOf(logName);
  if (pthread_create(closer, NULL, closeOldLog, (void*)(intptr_t)log) == 0)
    return 1;
  close(log);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > maxLogs) {
    fprintf(stderr, "usage: reference_clean USERS WORKDIR LOG...\n");
    return 1;
  }
  static unsigned char buffer[readSize + userSize];
  static unsigned char scratch[readSize];
  KeySet set;
  loadUsers(&set, argv[1], buffer);
  pthread_t closers[maxLogs];
  int closing[maxLogs];
  for (int i = 3; i < argc; ++i)
    closing[i - 3] =
        cleanLog(&set, argv[i], argv[2], buffer, scratch, &closers[i - 3]);
  for (int i = 3; i < argc; ++i)
    if (closing[i - 3])
      pthread_join(closers[i - 3], NULL);
  free(set.slots);
  return 0;
}
