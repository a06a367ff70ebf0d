#pragma once
// The desktop portal's restore token, kept between runs in a file of ours so
// that a later screen cast needs no dialog.
//
//   auto path = portalTokenPath(getenv("XDG_STATE_HOME"), getenv("HOME"));
//   if (auto token = loadPortalToken(*path)) ...;   // absent, corrupt, unreadable: nullopt
//   storePortalToken(*path, newest);                 // temp file + rename, mode 0600
//
// The file is `$XDG_STATE_HOME/skylantern/portal-restore-token` (XDG_STATE_HOME
// unset, empty or relative: `$HOME/.local/state`). It holds the token and a
// newline. A file that cannot be read, or does not hold a token, counts as
// absent and is left where it is: it may be the user's, and it does no harm.

#include <optional>
#include <string>
#include <string_view>

namespace sky {

// Null when neither variable gives an absolute directory.
std::optional<std::string> portalTokenPath(const char* xdgStateHome, const char* home);

// The same, from this process's environment.
std::optional<std::string> portalTokenPathOfProcess();

// The token the file's content holds: printable ASCII with no space, 1 to 512
// bytes, optionally followed by one newline. Anything else is no token.
std::optional<std::string> parsePortalToken(std::string_view content);

std::optional<std::string> loadPortalToken(const std::string& path);

// Creates the missing directories (0700), writes a temporary file (0600) next
// to the token file and renames it over that. False when any step failed; the
// file then still holds what it held.
bool storePortalToken(const std::string& path, std::string_view token);

// Why the portal last failed on its own when it was asked to share
// (permission-request), kept beside the token in `portal-failure`: a capture
// with no token to try says that, rather than send the host to ask again for
// what cannot be given. It is forgotten as soon as the portal answers a
// request either way. One line of at most 1024 bytes with no control
// characters; anything else in the file counts as no failure.
std::string portalFailurePath(const std::string& tokenPath);
std::optional<std::string> parsePortalFailure(std::string_view content);
// Control characters become spaces and a longer reason is cut; false when
// nothing could be stored.
bool storePortalFailure(const std::string& path, std::string_view reason);
std::optional<std::string> loadPortalFailure(const std::string& path);
void forgetPortalFailure(const std::string& path);

}  // namespace sky
