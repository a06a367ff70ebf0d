/*
 * Builds a temporary home directory holding just a cursor theme index that inherits from the
 * chosen theme, and removes the tree with the object.
 */
#include "support/cursor_theme_home.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace sky::test {

namespace fs = std::filesystem;

CursorThemeHome::CursorThemeHome(const std::string& defaultTheme) {
  std::string dir = (fs::temp_directory_path() / "cursor-home-XXXXXX").string();
  // mkdtemp() writes the final name over the X's in place, so it needs the string's own buffer.
  if (!mkdtemp(dir.data())) throw std::runtime_error("no temporary directory");
  dir_ = dir;
  fs::create_directories(dir_ / ".icons/default");
  std::ofstream(dir_ / ".icons/default/index.theme")
      << "[Icon Theme]\nInherits=" << defaultTheme << "\n";
}

CursorThemeHome::~CursorThemeHome() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool CursorThemeHome::installed(const std::string& theme) {
  return fs::exists(fs::path("/usr/share/icons") / theme / "cursors");
}

}  // namespace sky::test
