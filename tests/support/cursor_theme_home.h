#pragma once
// A private home directory whose X cursor default theme is another installed
// theme, as on a machine where that theme is the system default, without
// touching the machine's own default (other tests may run meanwhile).
//
//   test::CursorThemeHome home("DMZ-White");
//   test::ChildProcess job(argv, {.extraEnv = {home.env()}});
//
// Xcursor and libwayland-cursor read ~/.icons/default/index.theme before the
// system's /usr/share/icons/default; the directory goes with the object.

#include <filesystem>
#include <string>

namespace sky::test {

// The theme scripts/install-deps.sh installs for this, beside Adwaita.
inline constexpr const char* kSecondCursorTheme = "DMZ-White";

class CursorThemeHome {
 public:
  explicit CursorThemeHome(const std::string& defaultTheme);
  ~CursorThemeHome();
  CursorThemeHome(const CursorThemeHome&) = delete;
  CursorThemeHome& operator=(const CursorThemeHome&) = delete;

  // "HOME=<dir>", for a child's environment.
  std::string env() const { return "HOME=" + dir_.string(); }
  // False when the theme is not installed.
  static bool installed(const std::string& theme);

 private:
  std::filesystem::path dir_;
};

}  // namespace sky::test
