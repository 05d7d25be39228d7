// quorvex-make-bbs: writes a BBS for quorvex to clean, together with the logs
// that a correct cleaning leaves, for the end-to-end tests and the benchmark.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "bbs_tree.h"

namespace {

// Goes to stdout for --help and to stderr behind a message after a bad argument. The defaults
// named here are plain text, so a change to those of RandomShape has to be repeated by hand.
constexpr const char* usageText =
    "usage: quorvex-make-bbs DIR [--users U] [--records T] [--orphans PERCENT]"
    " [--seed S]\n"
    "\n"
    "Writes a BBS under DIR: BBS/CONFIG.1, BBS/DATA/USERS.DAT,\n"
    "BBS/LOGS/UPLOAD.DAT and DOWNLOAD.DAT, the logs a correct cleaning leaves\n"
    "in expected/, and an empty working directory node/. DIR must be new,\n"
    "empty, or a tree written by this tool, whose files are written anew.\n"
    "\n"
    "Without options: the small sample BBS of the README. With any option: a\n"
    "random BBS of U users (default 1000) and T records in each log (default\n"
    "10000), PERCENT of them orphaned (default 10), the same bytes for the "
    "same\n"
    "seed S (default 1).\n"
    "\n"
    "Prints the environment of a run on the tree; then, in DIR/node:\n"
    "  env <that environment> quorvex 1\n";

// Returns the exit status so that main can end with it in one statement. A bad command line gives
// 2, while a tree that could not be written gives 1, so a calling script can tell them apart.
int usageError(const std::string& message) {
  std::fprintf(stderr, "quorvex-make-bbs: %s\n\n%s", message.c_str(),
               usageText);
  return 2;
}

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte that is not a digit, so "10x" would pass as 10 without the
  // check on end. Empty text, a sign, a leading blank and a number beyond 64 bits are refused too.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> percentage(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The range test is written as a negation because strtod also reads "nan", for which both
  // comparisons are false. Empty text needs its own test, since strtod then leaves end on the
  // closing zero byte just as after a full number.
  if (text.empty() || *end != '\0' || !(value >= 0 && value <= 100)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> dir;
  // Stays empty until an option is seen, and that alone chooses between the sample and a random
  // tree: "--seed 1" gives a random BBS even if it repeats a default.
  std::optional<makebbs::RandomShape> shape;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    }
    if (argument.starts_with("--")) {
      if (i + 1 == argc) {
        return usageError(argument + " needs a value");
      }
      const std::string value = argv[++i];
      if (!shape) {
        shape.emplace();
      }
      if (argument == "--orphans") {
        const std::optional<double> percent = percentage(value);
        if (!percent) {
          return usageError("bad value for --orphans: " + value);
        }
        shape->orphanPercent = *percent;
        continue;
      }
      // The three whole-number options share one parse through this pointer; --orphans takes a
      // fraction and has left the loop body above.
      std::uint64_t* field = argument == "--users"     ? &shape->users
                             : argument == "--records" ? &shape->records
                             : argument == "--seed"    ? &shape->seed
                                                       : nullptr;
      if (field == nullptr) {
        return usageError("unknown option " + argument);
      }
      const std::optional<std::uint64_t> number = wholeNumber(value);
      if (!number) {
        return usageError("bad value for " + argument + ": " + value);
      }
      *field = *number;
    } else if (!dir) {
      dir = argument;
    } else {
      return usageError("more than one DIR: " + argument);
    }
  }
  if (!dir || dir->empty()) {
    return usageError("no DIR given");
  }

  try {
    const makebbs::TreeCounts counts =
        shape ? makebbs::writeRandomTree(*dir, *shape)
              : makebbs::writeSampleTree(*dir);
    // Stdout carries this one line and nothing else, so a script can capture it as it is; the
    // counts go to stderr.
    std::printf("%s\n", makebbs::runEnvironment(*dir).c_str());
    std::fprintf(stderr,
                 "%llu users; upload.dat %llu records, %llu to keep; "
                 "download.dat %llu records, %llu to keep\n",
                 static_cast<unsigned long long>(counts.users),
                 static_cast<unsigned long long>(counts.uploads),
                 static_cast<unsigned long long>(counts.keptUploads),
                 static_cast<unsigned long long>(counts.downloads),
                 static_cast<unsigned long long>(counts.keptDownloads));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvex-make-bbs: %s\n", error.what());
    return 1;
  }
  return 0;
}
