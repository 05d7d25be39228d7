#include <charconv>
#include <cstdint>
#include <string>

#include "data/staging.h"

namespace quorvex {

namespace {

// The newest backup of UPLOAD.DAT is UPLOAD.BAK, of upload.dat upload.bak,
// the older ones UPLOAD.BK1 to UPLOAD.BK8: the extension becomes BAK or BKn
// in the case of the one it replaces, names a DOS program can open.
std::string backupNameOf(const std::string& finalName, int generation) {
  std::size_t base = finalName.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = finalName.find('.', base) == std::string::npos
                        ? finalName.size()
                        : finalName.find_last_of('.');
  std::string extension = finalName.substr(std::min(dot + 1, finalName.size()));
  std::string backup = finalName.substr(0, dot) + ".";
  char bak[] = {'b', generation == 0 ? 'a' : 'k',
                generation == 0 ? 'k' : static_cast<char>('0' + generation)};
  for (std::size_t i = 0; i < 3; ++i) {
    char model = extension.empty()
                     ? finalName[finalName.size() - 1]
                     : extension[std::min(i, extension.size() - 1)];
    bool upper = model >= 'A' && model <= 'Z';
    bool letter = bak[i] >= 'a' && bak[i] <= 'z';
    backup += upper && letter ? static_cast<char>(bak[i] - 32) : bak[i];
  }
  return backup;
}

std::string hexOf(std::uint64_t value) {
  char digits[16];
  return {digits, std::to_chars(digits, digits + 16, value, 16).ptr};
}

// The token is not to be guessed ahead of the run, so that no one can take
// each name it would try first; a name taken anyway is passed over. The address
// of the program's own constant differs from run to run where the system loads
// programs at random places.
std::uint64_t tokenFor(int attempt) {
  static const int seed = 0;
  std::uint64_t mixed = host::monotonicMilliseconds() ^
                        reinterpret_cast<std::uintptr_t>(&seed) ^
                        (static_cast<std::uint64_t>(attempt) << 48);
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
  return mixed ^ (mixed >> 31);
}

}  // namespace

int namesOf(const RecordFile& target, int kept, Names* names) {
  if (int code = host::finalNameOf(target.fileName, &names->final))
    return code;
  const std::string& final = names->final.text;
  std::size_t base = final.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  for (int generation = 0; generation < mostGenerations; ++generation)
    names->generations[generation] = {backupNameOf(final, generation)};
  names->backup = names->generations[0];
  names->kept = kept;
  names->directory = {final.substr(0, base)};
  names->stagingPrefix = "." + final.substr(base) + ".";
  return 0;
}

void nameEntriesOf(Staging* staging) {
  const std::string& directory = staging->directory.text;
  char separator = directory.find('\\') != std::string::npos &&
                           directory.find('/') == std::string::npos
                       ? '\\'
                       : '/';
  staging->log = {directory + separator + "log"};
  staging->backup = {directory + separator + "backup"};
  staging->oldest = {directory + separator + "oldest"};
}

host::HostPath stagingNameOf(const Names& names, const Recorded& recorded,
                             int attempt) {
  return {names.directory.text + names.stagingPrefix +
          hexOf(recorded.read.identity) + "-" +
          std::to_string(recorded.read.length) + "-" +
          std::to_string(recorded.cleanedLength) + "." +
          hexOf(tokenFor(attempt))};
}

}  // namespace quorvex
