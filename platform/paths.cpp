#include "platform/paths.h"

#include "platform/os_file.h"

namespace platform {
namespace {

bool IsSeparator(char c, const PathRule& rule) { return c == (rule.windows ? '\\' : '/'); }

// One past the last separator (or drive colon) of path, 0 when there is none.
std::size_t FolderLength(std::string_view path, const PathRule& rule) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (rule.is_lead_byte && rule.is_lead_byte(c) && i + 1 < path.size()) {
      ++i;  // the trail byte is never a separator
      continue;
    }
    if (IsSeparator(path[i], rule) || (rule.windows && c == ':')) length = i + 1;
  }
  return length;
}

}  // namespace

std::string FolderOf(std::string_view path, const PathRule& rule) {
  std::size_t length = FolderLength(path, rule);
  // Keep the final separator of a root: the first character, after a drive, or doubled.
  if (length > 1 && IsSeparator(path[length - 1], rule)) {
    char before = path[length - 2];
    bool root = IsSeparator(before, rule) || (rule.windows && before == ':');
    if (!root) --length;
  }
  return std::string(path.substr(0, length));
}

std::string SiblingPath(std::string_view path, std::string_view name, const PathRule& rule) {
  std::string folder = FolderOf(path, rule);
  if (!folder.empty() && !IsSeparator(folder.back(), rule) &&
      !(rule.windows && folder.back() == ':')) {
    folder += rule.windows ? '\\' : '/';
  }
  return folder.append(name);
}

std::string ProgramFilePath() { return os::ProgramFilePath(); }

}  // namespace platform
