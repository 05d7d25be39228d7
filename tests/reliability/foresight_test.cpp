// What the dry run foresees of a real run that stops before it changes a
// log, made on small ext4 file systems, which keep blocks back for root and
// keep the append-only and immutable flags: each case is run dry, then for
// real on the very same files, and both must stop alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

constexpr int account = 2000;  // the BBS's account, where a case runs as it

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A small ext4 file system on a loop device, mounted over `directory`.
struct Ext4 {
  explicit Ext4(const std::string& directory) : directory(directory) {
    image = directory + ".img";
    if (!shell("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -b 4096 '" +
               image + "' && mount -o loop '" + image + "' '" + directory +
               "'"))
      refusal = "cannot make and mount an ext4 image at " + directory;
  }
  ~Ext4() {
    // An immutable or append-only file would outlive the tree otherwise.
    shell("chattr -R -ia '" + directory + "' 2>/dev/null; umount -l '" +
          directory + "'; rm -f '" + image + "'");
  }
  Ext4(const Ext4&) = delete;
  Ext4& operator=(const Ext4&) = delete;

  std::string directory;
  std::string image;
  std::string refusal;
};

// A roomy tmpfs over `directory`, on another volume than the logs; none
// for an empty directory name.
struct Tmpfs {
  explicit Tmpfs(const std::string& directory) : directory(directory) {
    mounted =
        directory.empty() ||
        shell("mount -t tmpfs -o size=8m,mode=0755 tmpfs '" + directory + "'");
  }
  ~Tmpfs() {
    if (!directory.empty() && mounted)
      shell("umount -l '" + directory + "'");
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  std::string directory;
  bool mounted = false;
};

// Fills the file system of `directory` with a file of its own until the
// writer (root, or the account) meets a full disk.
std::string fill(const std::string& directory, bool asAccount,
                 const char* name = "filler") {
  std::string as = asAccount ? "setpriv --reuid=2000 --regid=2000 "
                               "--clear-groups "
                             : "";
  return as + "dd if=/dev/zero of='" + directory + "/" + name +
         "' bs=4k 2>/dev/null; true";
}

struct Case {
  const char* label;
  bool logsOnExt4;
  bool workOnExt4;  // else a roomy tmpfs
  bool asAccount;
  int uploads;  // records, the first of them gone from users.dat
  // Shell commands made in the tree's root after the files are written.
  std::vector<std::string> (*prepare)(const Tree& tree);
  int status;
  int site;
};

Names uploadsOf(int count) {
  Names names = {"Gone"};
  for (int i = 1; i < count; ++i)
    names.push_back("Sysop");
  return names;
}

std::vector<std::string> logsFull(const Tree& tree) {
  return {fill(tree.path("BBS/LOGS"), false)};
}

// A stopped run's copy of 200 KB filled the working directory for the
// account, and root has since taken 150 KB of the reserve: once the copy is
// gone, only 50 KB come back to the account.
std::vector<std::string> leftoverWithReserveTaken(const Tree& tree) {
  const std::string& work = tree.workDirectory;
  return {"head -c 200000 /dev/zero >'" + work + "/upload.1' && chown " +
              std::to_string(account) + ":" + std::to_string(account) + " '" +
              work + "/upload.1'",
          fill(work, true), "fallocate -l 150k '" + work + "/root-file'"};
}

std::vector<std::string> workFullForRoot(const Tree& tree) {
  return {fill(tree.workDirectory, false)};
}

std::vector<std::string> logAppendOnly(const Tree& tree) {
  return {"chattr +a '" + tree.path("BBS/LOGS/UPLOAD.DAT") + "'"};
}

std::vector<std::string> logImmutable(const Tree& tree) {
  return {"chattr +i '" + tree.path("BBS/LOGS/UPLOAD.DAT") + "'"};
}

std::vector<std::string> logDirectoryAppendOnly(const Tree& tree) {
  return {"chattr +a '" + tree.path("BBS/LOGS") + "'"};
}

std::vector<std::string> workImmutable(const Tree& tree) {
  return {"chattr +i '" + tree.workDirectory + "'"};
}

TEST(Foresight, DryRunStopsWhereTheRealRunStopsOnExt4) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to mount ext4 images and set file flags";
  if (!shell("command -v mkfs.ext4 chattr setpriv fallocate >/dev/null"))
    GTEST_SKIP() << "needs mkfs.ext4, chattr, setpriv and fallocate";
  const Case cases[] = {
      // 1000 records kept, copied beside the log from the tmpfs.
      {"the logs' volume full, the working directory on another", true, false,
       false, 2000, logsFull, 101, site::replaceLog},
      // 699 records kept, 105 KB, all in the buffer until the flush.
      {"a leftover in a working directory full for the account", false, true,
       true, 700, leftoverWithReserveTaken, 101, site::flushTemporary},
      {"few records kept, a working directory full for root", false, true,
       false, 20, workFullForRoot, 101, site::flushTemporary},
      {"an append-only log", true, false, false, 20, logAppendOnly, 5,
       site::openLog},
      {"an immutable log", true, false, false, 20, logImmutable, 5,
       site::openLog},
      {"an append-only log directory", true, false, false, 20,
       logDirectoryAppendOnly, 5, site::replaceLog},
      {"an immutable working directory", false, true, false, 20, workImmutable,
       5, site::createTemporary},
  };
  for (const Case& c : cases) {
    Tree tree;
    std::vector<std::unique_ptr<Ext4>> mounts;
    if (c.logsOnExt4)
      mounts.push_back(std::make_unique<Ext4>(tree.path("BBS/LOGS")));
    if (c.workOnExt4)
      mounts.push_back(std::make_unique<Ext4>(tree.workDirectory));
    Tmpfs roomy(c.workOnExt4 ? "" : tree.workDirectory);
    for (const auto& mount : mounts) {
      if (!mount->refusal.empty())
        GTEST_SKIP() << mount->refusal;
    }
    ASSERT_TRUE(roomy.mounted) << c.label;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads(uploadsOf(c.uploads));
    tree.downloads({"Sysop"});
    if (c.asAccount) {
      ASSERT_TRUE(shell("chown -R " + std::to_string(account) + ":" +
                        std::to_string(account) + " '" + tree.root + "'"));
    }
    for (const std::string& command : c.prepare(tree))
      ASSERT_TRUE(shell(command)) << command;
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));

    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    if (c.asAccount)
      launch.prefix = {"/usr/bin/setpriv", "--reuid=2000", "--regid=2000",
                       "--clear-groups"};
    launch.arguments = {"--dry-run", "1"};
    Outcome dry = run(launch);
    launch.arguments = {"1"};
    Outcome real = run(launch);
    EXPECT_EQ(real.report, failureReport(c.status, c.site)) << c.label;
    EXPECT_EQ(real.status, c.status) << c.label;
    EXPECT_EQ(dry.report, real.report) << c.label << ", dry";
    EXPECT_EQ(dry.status, real.status) << c.label << ", dry";
    EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload) << c.label;
  }
}

}  // namespace
