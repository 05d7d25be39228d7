// A BBS on a FAT file system (a DOS partition, a USB disk, an emulator's
// drive image): every file shows the owner, group and permissions of the
// mount, none of which can be changed, and no file can have a second name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// mkfs.vfat and mount live in /usr/sbin, which not every PATH has.
bool succeeds(const std::string& command) {
  std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" " + command;
  return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

bool kernelHasVfat() {
  std::ifstream filesystems("/proc/filesystems");
  std::string line;
  while (std::getline(filesystems, line))
    if (line.find("\tvfat") != std::string::npos)
      return true;
  return false;
}

// A fresh FAT image of 8 MiB, mounted through fusefat where FUSE works, else
// with the kernel's own vfat; unmounted and removed at the end.
struct FatMount {
  FatMount() {
    char pattern[] = "/tmp/quorvex-fat-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      whyNot = "no scratch directory";
      return;
    }
    scratch = pattern;
    image = scratch + "/drive.img";
    directory = scratch + "/c";
    fs::create_directory(directory);
    if (!succeeds("mkfs.vfat -C " + image + " 8192")) {
      whyNot = "mkfs.vfat (dosfstools) cannot make an image here";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) == 0 &&
        succeeds("fusefat -o rw+ " + image + " " + directory)) {
      unmount = "fusermount -u " + directory;
    } else if (::geteuid() == 0 && kernelHasVfat() &&
               succeeds("mount -o loop -t vfat " + image + " " + directory)) {
      unmount = "umount " + directory;
    } else {
      whyNot =
          "neither fusefat (with a usable /dev/fuse) nor the kernel's vfat "
          "can mount a FAT image here";
    }
  }
  ~FatMount() {
    if (!unmount.empty())
      succeeds(unmount);
    if (!scratch.empty()) {
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
    }
  }
  bool mounted() const { return !unmount.empty(); }

  std::string scratch, image, directory, unmount, whyNot;
};

struct FatCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  bool cleaned;
};

void PrintTo(const FatCase& fatCase, std::ostream* out) {
  *out << fatCase.label;
}

class FatTree : public ::testing::TestWithParam<FatCase> {};

// The new file already shows what the log shows, so there is nothing to
// carry, and the log is cleaned; a backup, which is a second name of the old
// log, cannot be made there, and the log is left as it was (the cleaned copy
// stays in the working directory, as after any stop before the rename).
TEST_P(FatTree, IsCleanedExceptWhereABackupIsAsked) {
  FatMount fat;
  if (!fat.mounted())
    GTEST_SKIP() << fat.whyNot;
  {
    Tree tree(fat.directory);
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    tree.uploads({"Sysop", "Gone User", "Jane Doe"});
    tree.downloads({"Lost", "Sysop"});
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
    Launch launch;
    launch.arguments = GetParam().arguments;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, GetParam().status) << outcome.console;
    if (GetParam().cleaned) {
      EXPECT_EQ(outcome.report, "");
      EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"),
                (Names{"Sysop", "Jane Doe"}));
      EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), (Names{"Sysop"}));
      EXPECT_EQ(entriesOf(tree.workDirectory), std::vector<std::string>{});
    } else {
      EXPECT_EQ(outcome.report, failureReport(5, site::replaceLog));
      EXPECT_TRUE(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")) == upload);
    }
    EXPECT_EQ(entriesOf(tree.path("BBS/LOGS")).size(), 2u)
        << ::testing::PrintToString(entriesOf(tree.path("BBS/LOGS")))
        << outcome.report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FatTree,
    ::testing::Values(FatCase{"Plain", {"1"}, 0, true},
                      FatCase{"Backup", {"--backup", "1"}, 5, false}),
    [](const auto& info) { return info.param.label; });

}  // namespace
