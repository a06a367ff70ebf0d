#include "platform/pipewire/portal_restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sky {
namespace {

constexpr size_t kMaxToken = 512;
constexpr size_t kMaxFailure = 1024;
constexpr const char* kTokenName = "skylantern/portal-restore-token";
constexpr const char* kFailureName = "portal-failure";

bool isAbsolute(const char* dir) { return dir && dir[0] == '/'; }

bool isControl(char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; }

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// mkdir -p with mode 0700 for what it makes; existing directories are kept as
// they are.
bool makeDirectories(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Up to `limit` bytes of a regular file; nullopt when there is none or it
// cannot be read. Non-blocking: a FIFO in its place must not hang the job.
std::optional<std::string> readBounded(const std::string& path, size_t limit) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content(limit, '\0');
  size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(file.fd, content.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += size_t(n);
  }
  content.resize(filled);
  return content;
}

// Writes a temporary file (0600) beside `path`, in directories made as
// needed (0700), and renames it over `path`: the file holds all of the old
// content or all of the new.
bool replaceFile(const std::string& path, std::string_view content) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  if (!makeDirectories(path.substr(0, slash))) return false;
  std::string temp = path + ".XXXXXX";
  FdCloser file{::mkostemp(temp.data(), O_CLOEXEC)};  // mode 0600
  if (file.fd < 0) return false;
  const bool written = writeAll(file.fd, content) && ::fsync(file.fd) == 0;
  ::close(file.fd);
  file.fd = -1;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> portalTokenPath(const char* xdgStateHome, const char* home) {
  const bool fromState = isAbsolute(xdgStateHome);
  if (!fromState && !isAbsolute(home)) return std::nullopt;
  std::string base = fromState ? xdgStateHome : home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!fromState) base += "/.local/state";
  return base + "/" + kTokenName;
}

std::optional<std::string> portalTokenPathOfProcess() {
  return portalTokenPath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::optional<std::string> parsePortalToken(std::string_view content) {
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (content.empty() || content.size() > kMaxToken) return std::nullopt;
  for (const char c : content) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  return std::string(content);
}

std::optional<std::string> loadPortalToken(const std::string& path) {
  // One byte more than a token and its newline: a longer file is no token.
  const std::optional<std::string> content = readBounded(path, kMaxToken + 2);
  return content ? parsePortalToken(*content) : std::nullopt;
}

bool storePortalToken(const std::string& path, std::string_view token) {
  if (!parsePortalToken(token)) return false;
  std::string content(token);
  content += '\n';
  return replaceFile(path, content);
}

std::string portalFailurePath(const std::string& tokenPath) {
  return tokenPath.substr(0, tokenPath.rfind('/') + 1) + kFailureName;
}

std::optional<std::string> parsePortalFailure(std::string_view content) {
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (content.empty() || content.size() > kMaxFailure) return std::nullopt;
  if (std::any_of(content.begin(), content.end(), isControl)) return std::nullopt;
  return std::string(content);
}

bool storePortalFailure(const std::string& path, std::string_view reason) {
  // Cut before a character, not inside one: the text reaches the host.
  size_t cut = std::min(reason.size(), kMaxFailure);
  while (cut < reason.size() && cut > 0 &&
         (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string content(reason.substr(0, cut));
  std::replace_if(content.begin(), content.end(), isControl, ' ');
  if (!parsePortalFailure(content)) return false;
  content += '\n';
  return replaceFile(path, content);
}

std::optional<std::string> loadPortalFailure(const std::string& path) {
  const std::optional<std::string> content = readBounded(path, kMaxFailure + 2);
  return content ? parsePortalFailure(*content) : std::nullopt;
}

void forgetPortalFailure(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace sky
