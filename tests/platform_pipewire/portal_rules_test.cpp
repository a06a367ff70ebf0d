/*
 * Checks the parts of a portal screen cast that can be tested without a portal: where the restore
 * token, the last failure and the start lock are kept, which content is accepted, and how the
 * portal's GVariant answers become plain values. Path, parsing and offer rules are mostly run from
 * tables whose rows are traced by name, so a failure shows its row. The file tests use the real
 * file system under a fresh directory for each test, and the lock tests borrow the token fixture
 * under an alias. A stored value is read back through its loader and also looked at on disk, so a
 * store and a load that share a mistake do not hide it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/pipewire/gnome_display_config.h"
#include "platform/pipewire/portal_restore_token.h"
#include "platform/pipewire/portal_screen_cast.h"
#include "platform/pipewire/portal_start_lock.h"

namespace sky {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only an absolute directory counts. A relative or empty state home falls back to home plus
// .local/state, and a home that is relative too leaves no path at all. Trailing slashes are
// dropped before the rest is appended, so "/s//" gives "/s/skylantern/..." and "/" gives
// "/skylantern/..." with a single slash.
TEST(PortalTokenPath, FromTheStateDirectoryOrHome) {
  const struct {
    const char* name;
    const char* stateHome;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"state home", "/s", "/h", "/s/skylantern/portal-restore-token"},
      {"trailing slashes", "/s//", "/h", "/s/skylantern/portal-restore-token"},
      {"unset state home", nullptr, "/h", "/h/.local/state/skylantern/portal-restore-token"},
      {"empty state home", "", "/h/", "/h/.local/state/skylantern/portal-restore-token"},
      {"relative state home is ignored", "state", "/h",
       "/h/.local/state/skylantern/portal-restore-token"},
      {"root as state home", "/", nullptr, "/skylantern/portal-restore-token"},
      {"no usable directory", "state", "home", std::nullopt},
      {"nothing set", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(portalTokenPath(c.stateHome, c.home), c.expected);
  }
}

TEST(PortalToken, OnlyOnePrintableWordIsAToken) {
  // The limit counts the token without its newline: 512 letters and a newline are 513 bytes and
  // pass, while 513 letters fail.
  const std::string longest(512, 'a');
  const struct {
    const char* name;
    // A std::string rather than a C string, so that the row with a NUL byte keeps all 4 of its
    // bytes.
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {"uuid and newline", "bcd35a8d-eee3-46d3-bb33-3ea0b40c426a\n",
       "bcd35a8d-eee3-46d3-bb33-3ea0b40c426a"},
      {"without newline", "tok", "tok"},
      {"longest", longest + "\n", longest},
      {"empty", "", std::nullopt},
      {"newline only", "\n", std::nullopt},
      {"too long", longest + "a", std::nullopt},
      {"two newlines", "tok\n\n", std::nullopt},
      {"inner space", "to k", std::nullopt},
      {"carriage return", "tok\r\n", std::nullopt},
      {"NUL byte", std::string("to\0k", 4), std::nullopt},
      {"non-ASCII", "tok\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsePortalToken(c.content), c.expected);
  }
}

// Gives each test a directory of its own and a token path two levels below it. Neither level is
// made here, so the first store has to create both.
class PortalTokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs this writable copy.
    std::string dir = (fs::path(::testing::TempDir()) / "portal-token-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    root_ = dir;
    path_ = (root_ / "state/skylantern/portal-restore-token").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t modeOf(const fs::path& p) {
    // Zeroed, so that a failed stat yields mode 0 and not a stray value that might match.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path root_;
  std::string path_;
};

TEST_F(PortalTokenFile, StoredPrivatelyAndReplacedWhole) {
  // A first run has neither file nor directories; that reads as no token.
  EXPECT_EQ(loadPortalToken(path_), std::nullopt);
  ::umask(022);
  ASSERT_TRUE(storePortalToken(path_, "first"));
  EXPECT_EQ(contentOf(path_), "first\n");
  // With umask 022 a file created as 0666 would end up 0644 and a directory created as 0777 would
  // end up 0755. Finding 0600 and 0700 shows that the store itself asks for private modes, for
  // both directories it had to make.
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(modeOf(root_ / "state/skylantern"), 0700u);
  EXPECT_EQ(modeOf(root_ / "state"), 0700u);
  EXPECT_EQ(loadPortalToken(path_), "first");

  ASSERT_TRUE(storePortalToken(path_, "second"));
  EXPECT_EQ(loadPortalToken(path_), "second");
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ / "state/skylantern")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Each row puts something at the token's path that must read as no token. Loading must not repair
// or delete it, so the kind of file is compared before and after.
TEST_F(PortalTokenFile, WhatIsNoTokenIsAbsentAndLeftInPlace) {
  fs::create_directories(fs::path(path_).parent_path());
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"binary junk",
       [&] { std::ofstream(path_, std::ios::binary) << std::string("\x01\xff", 2); }},
      {"empty file", [&] { std::ofstream{path_}; }},
      {"too long", [&] { std::ofstream(path_) << std::string(4096, 'a'); }},
      {"a directory", [&] { fs::create_directory(path_); }},
      {"a FIFO (must not block)", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
      {"a symbolic link to a token",
       [&] {
         // The target holds a valid token, so only the link itself can be the reason for the
         // refusal.
         std::ofstream(root_ / "elsewhere") << "tok\n";
         fs::create_symlink(root_ / "elsewhere", path_);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row made, whatever its kind; a link is removed without touching its
    // target.
    fs::remove_all(path_);
    c.make();
    // symlink_status does not follow links, so a link that was replaced by a regular file would
    // show up as a change.
    const auto before = fs::symlink_status(path_).type();
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a load that
    // opened it that way would hang the test.
    EXPECT_EQ(loadPortalToken(path_), std::nullopt);
    EXPECT_EQ(fs::symlink_status(path_).type(), before);
  }
  fs::remove_all(path_);
  // 0x7f is the one ASCII control character above the printable range, so a check that only looks
  // for bytes below the space would let it through. Here the bytes are compared as well as the
  // kind of file.
  std::ofstream(path_) << "tok\x7f\n";
  EXPECT_EQ(loadPortalToken(path_), std::nullopt);
  EXPECT_EQ(contentOf(path_), "tok\x7f\n");
}

TEST_F(PortalTokenFile, AFailedStoreKeepsWhatWasThere) {
  ASSERT_TRUE(storePortalToken(path_, "kept"));
  // The spaces make this no token, and it is refused before the stored one is replaced.
  EXPECT_FALSE(storePortalToken(path_, "not a token"));
  EXPECT_EQ(loadPortalToken(path_), "kept");

  // The directory cannot be made: a file stands where it would be.
  std::ofstream(root_ / "blocked") << "x";
  EXPECT_FALSE(storePortalToken((root_ / "blocked/skylantern/portal-restore-token").string(), "t"));
  EXPECT_EQ(contentOf(root_ / "blocked"), "x");
}

// The portal's reason reaches the host inside one info text: one line, whole
// characters, and gone once forgotten.
TEST_F(PortalTokenFile, AFailureIsKeptBesideTheTokenAsOneLineOfWholeCharacters) {
  // The path is derived from the token's: same directory, another file name.
  const std::string failure = portalFailurePath(path_);
  EXPECT_EQ(failure, (root_ / "state/skylantern/portal-failure").string());
  EXPECT_EQ(loadPortalFailure(failure), std::nullopt);

  ASSERT_TRUE(storePortalFailure(failure, "it answered 2\nto Start\x01"));
  // The newline and the \x01 each became one space, which is why the text ends in a space.
  EXPECT_EQ(loadPortalFailure(failure), "it answered 2 to Start ");
  EXPECT_EQ(modeOf(failure), 0600u);

  // 1 + 2 x 700 bytes: the cut at 1024 would split a two-byte character.
  std::string longer = "x";
  for (int i = 0; i < 700; ++i) longer += "\xc3\xa9";
  ASSERT_TRUE(storePortalFailure(failure, longer));
  // The x is byte 0 and each character takes the next two, so the 512th sits in bytes 1023 and
  // 1024. A cut after 1024 bytes would keep only its first half; dropping it leaves 1 + 2 x 511 =
  // 1023 bytes.
  EXPECT_EQ(loadPortalFailure(failure), longer.substr(0, 1023));

  // Written past the store, which would have joined the lines. The loader does not rely on that
  // and refuses a text with a line break inside.
  std::ofstream(failure) << "two\nlines\n";
  EXPECT_EQ(loadPortalFailure(failure), std::nullopt);

  forgetPortalFailure(failure);
  EXPECT_FALSE(fs::exists(failure));
}

// The fallback takes the directory from the token's path and uses another file name there,
// portal-start.lock. As with the state directory, a runtime directory must be absolute to count.
TEST(PortalStartLockPath, InTheRuntimeDirectoryElseBesideTheToken) {
  const std::string token = "/s/skylantern/portal-restore-token";
  const struct {
    const char* name;
    const char* runtimeDir;
    std::string expected;
  } cases[] = {
      {"runtime directory", "/run/user/1000", "/run/user/1000/skylantern-portal.lock"},
      {"trailing slashes", "/run/user/1000//", "/run/user/1000/skylantern-portal.lock"},
      {"unset", nullptr, "/s/skylantern/portal-start.lock"},
      {"empty", "", "/s/skylantern/portal-start.lock"},
      {"relative is ignored", "run", "/s/skylantern/portal-start.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(portalStartLockPath(c.runtimeDir, token), c.expected);
  }
}

using PortalStartLockFile = PortalTokenFile;
using LockOutcome = PortalStartLock::Outcome;

TEST_F(PortalStartLockFile, OneHolderAtATimeAndTheNextWaitsItsTurn) {
  const std::string lock = (root_ / "portal.lock").string();
  ::umask(022);
  // Kept in an optional so that the thread below can release the lock by destroying it. A bound of
  // 0 ms still gets a free lock.
  std::optional<PortalStartLock> held = PortalStartLock::acquire(lock, 0ms);
  ASSERT_EQ(held->outcome(), LockOutcome::kHeld);
  EXPECT_EQ(modeOf(lock), 0600u);
  EXPECT_TRUE(fs::is_regular_file(lock));
  // The same process asks again and is refused, so the lock belongs to the holder object and not
  // to the process. Two captures inside one process exclude each other too.
  EXPECT_EQ(PortalStartLock::acquire(lock, 50ms).outcome(), LockOutcome::kBusy);

  // Released while the next waits: it is the next holder.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    held.reset();
  });
  // The bound is far above the 100 ms until the release, so a slow machine does not turn this into
  // kBusy. The temporary gives the lock back at the end of the statement, which lets the last
  // acquire below succeed without waiting.
  EXPECT_EQ(PortalStartLock::acquire(lock, 10s).outcome(), LockOutcome::kHeld);
  // Joined before anything else touches `held`; a thread still joinable when destroyed would end
  // the program.
  release.join();
  EXPECT_EQ(PortalStartLock::acquire(lock, 0ms).outcome(), LockOutcome::kHeld);
}

// A file we may not use is never waited for, and left as it is.
TEST_F(PortalStartLockFile, WhatIsNoLockFileOfOursIsUnusedAndLeftInPlace) {
  const std::string lock = (root_ / "portal.lock").string();
  // Never created, so the link dangles. An open that followed it while creating the lock file
  // would make this file appear.
  const fs::path target = root_ / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a symbolic link", [&] { fs::create_symlink(target, lock); }},
      {"a FIFO (must not block)", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a directory", [&] { fs::create_directory(lock); }},
      {"in a directory that is missing", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock);
    c.make();
    const auto before = fs::symlink_status(lock).type();
    // The last row makes nothing, so its status is not_found, and the path is moved into a
    // directory that does not exist. The other rows use the path as it is.
    const std::string path = before == fs::file_type::not_found ? lock + ".d/portal.lock" : lock;
    // kUnusable, unlike kBusy, means that waiting would not help, so it comes back although 10 s
    // were allowed.
    EXPECT_EQ(PortalStartLock::acquire(path, 10s).outcome(), LockOutcome::kUnusable);
    EXPECT_EQ(fs::symlink_status(lock).type(), before);
    EXPECT_FALSE(fs::exists(target)) << "the link is not followed";
  }
}

TEST_F(PortalStartLockFile, AnotherUsersFileIsUnused) {
  const std::string lock = (root_ / "portal.lock").string();
  std::ofstream{lock};
  // A group of -1 leaves the group as it is. Giving a file away takes a privilege that ordinary
  // users lack, hence the skip.
  if (::chown(lock.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give the file to another user here";
  }
  EXPECT_EQ(PortalStartLock::acquire(lock, 10s).outcome(), LockOutcome::kUnusable);
}

// g_variant_new_parsed returns a floating reference, which the sink turns into one the pointer
// owns. It takes a format string and aborts on text it cannot parse, so the literals must be valid
// GVariant text without a percent sign.
GVariantPtr parsed(const char* text) {
  return GVariantPtr(g_variant_ref_sink(g_variant_new_parsed(text)));
}

// Damage costs only the entry it is in. A size of three numbers or a numeric id falls back to its
// default while the stream keeps its node, and a streams list of the wrong type is read as empty
// while the token beside it is still taken.
TEST(PortalStartResults, StreamsAndTokenFromTheResponse) {
  const struct {
    const char* name;
    const char* results;
    std::vector<PortalStream> streams;
    std::optional<std::string> token;
  } cases[] = {
      {"a monitor, as GNOME answers",
       "{'streams': <[(uint32 47, {'position': <(0, 0)>, 'size': <(1280, 720)>, "
       "'source_type': <uint32 1>})]>, 'persist_mode': <uint32 2>, "
       "'restore_token': <'bcd35a8d'>}",
       {{.node = 47, .bounds = {0, 0, 1280, 720}, .sourceType = 1}},
       "bcd35a8d"},
      {"with the portal's id, no position",
       "{'streams': <[(uint32 5, {'id': <'m1'>, 'size': <(800, 600)>})]>}",
       {{.node = 5, .id = "m1", .bounds = {0, 0, 800, 600}}},
       std::nullopt},
      {"two streams in order",
       "{'streams': <[(uint32 1, @a{sv} {}), (uint32 2, {'position': <(1280, -10)>})]>}",
       {{.node = 1}, {.node = 2, .bounds = {1280, -10, 0, 0}}},
       std::nullopt},
      {"wrongly typed entries are left out",
       "{'streams': <[(uint32 9, {'size': <(1, 2, 3)>, 'id': <uint32 4>})]>, "
       "'restore_token': <uint32 7>}",
       {{.node = 9}},
       std::nullopt},
      {"streams of another type", "{'streams': <[uint32 3]>, 'restore_token': <'t'>}", {}, "t"},
      {"an empty token is none", "{'restore_token': <''>}", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GVariantPtr v = parsed(c.results);
    const auto results = portalStartResults(v.get());
    ASSERT_TRUE(results);
    EXPECT_EQ(results->streams, c.streams);
    EXPECT_EQ(results->restoreToken, c.token);
  }
  // Nothing and a value that is no dictionary give no results at all, unlike a dictionary that
  // merely lacks streams.
  EXPECT_EQ(portalStartResults(nullptr), std::nullopt);
  EXPECT_EQ(portalStartResults(parsed("('not', 'a dict')").get()), std::nullopt);
}

// The version must be a uint32: an int32 5 counts as missing, and then there is no offer. A
// missing or mistyped mask reads as 0, which later checks treat as nothing offered.
TEST(PortalScreenCastOffer, ReadFromTheInterfacesProperties) {
  const auto offer =
      portalScreenCastOfferOf(parsed("{'version': <uint32 5>, 'AvailableSourceTypes': <uint32 3>, "
                                     "'AvailableCursorModes': <uint32 7>}")
                                  .get());
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, 5u);
  EXPECT_EQ(offer->sourceTypes, 3u);
  EXPECT_EQ(offer->cursorModes, 7u);

  // A property of another type offers nothing; without a version it is not
  // the screen cast.
  const auto odd = portalScreenCastOfferOf(
      parsed("{'version': <uint32 4>, 'AvailableSourceTypes': <'1'>}").get());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->sourceTypes, 0u);
  EXPECT_EQ(odd->cursorModes, 0u);
  EXPECT_EQ(portalScreenCastOfferOf(parsed("{'version': <int32 5>}").get()), std::nullopt);
  EXPECT_EQ(portalScreenCastOfferOf(parsed("@a{sv} {}").get()), std::nullopt);
  EXPECT_EQ(portalScreenCastOfferOf(nullptr), std::nullopt);
}

// Source types are a bit mask with monitor 1, window 2 and virtual 4, so 3 includes a monitor and
// 2 | 4 = 6 does not. Keeping the choice needs version 4 or later. The monitor is checked first,
// so a portal failing both is told only about that.
TEST(PortalScreenCastOffer, AMonitorAndAKeptChoiceAreNeeded) {
  const struct {
    const char* name;
    PortalScreenCastOffer offer;
    std::optional<std::string> shortfall;
  } cases[] = {
      {"monitors and windows, version 4", {.version = 4, .sourceTypes = 3}, std::nullopt},
      {"monitors only, version 5", {.version = 5, .sourceTypes = 1}, std::nullopt},
      {"windows and virtual monitors",
       {.version = 5, .sourceTypes = 2 | 4},
       "screen capture unavailable on this desktop: the portal offers no monitor to cast"},
      {"no monitor and too old: the monitor is named",
       {.version = 1, .sourceTypes = 0},
       "screen capture unavailable on this desktop: the portal offers no monitor to cast"},
      {"version 3",
       {.version = 3, .sourceTypes = 1},
       "screen capture unavailable on this desktop: the portal (version 3) cannot keep the "
       "choice between runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Error> shortfall = portalOfferShortfall(c.offer);
    // Turned into its text so that a missing shortfall and an expected one compare in the same
    // way.
    EXPECT_EQ(shortfall ? std::optional(shortfall->text()) : std::nullopt, c.shortfall);
  }
}

// The modes are bits: hidden 1, embedded 2, metadata 4. An offer of 1 | 4 = 5 therefore allows
// metadata and refuses embedded. Hidden is never refused: when it is not offered, no mode is asked
// for and the portal's default applies.
TEST(PortalScreenCastOffer, ACursorModeIsAskedForOnlyWhenOffered) {
  using Mode = PortalCursorMode;
  const struct {
    const char* name;
    uint32_t offered;
    Mode wanted;
    std::optional<uint32_t> asked;  // when the start goes on
    bool refused;
  } cases[] = {
      {"hidden, offered", 1 | 2 | 4, Mode::kHidden, 1u, false},
      {"hidden, not offered: the default", 2 | 4, Mode::kHidden, std::nullopt, false},
      {"hidden, nothing offered", 0, Mode::kHidden, std::nullopt, false},
      {"metadata, offered", 1 | 4, Mode::kMetadata, 4u, false},
      {"metadata, not offered", 1 | 2, Mode::kMetadata, std::nullopt, true},
      {"embedded, offered alone", 2, Mode::kEmbedded, 2u, false},
      {"embedded, not offered", 1 | 4, Mode::kEmbedded, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked =
        portalCursorModeToAsk({.version = 5, .sourceTypes = 1, .cursorModes = c.offered}, c.wanted);
    if (c.refused) {
      ASSERT_FALSE(asked);
      EXPECT_TRUE(asked.error().is(CaptureErrc::kNoDesktopScreenCapture));
    } else {
      ASSERT_TRUE(asked);
      // The result holds an optional of its own: success with nullopt means start without naming a
      // mode, which is not the same as a refusal.
      EXPECT_EQ(asked.value(), c.asked);
    }
  }
}

// An id given by the portal decides alone, so a monitor that was moved or resized stays the same
// display. Without one, size and position stand in as WIDTHxHEIGHT+X+Y, here 800x600+1280+0, and
// moving such a monitor changes its id.
TEST(PortalDisplay, TheIdFollowsThePortalsNameElseThePlace) {
  const PortalStream named{.node = 1, .id = "m1", .bounds = {0, 0, 1280, 720}};
  PortalStream renamed = named;
  renamed.node = 2;
  renamed.bounds = {10, 0, 640, 360};
  EXPECT_EQ(portalDisplayOf(named).id, gnomeDisplayId("portal:m1"));
  EXPECT_EQ(portalDisplayOf(renamed).id, portalDisplayOf(named).id);  // node and place do not count

  const PortalStream unnamed{.node = 1, .bounds = {1280, 0, 800, 600}};
  EXPECT_EQ(portalDisplayOf(unnamed).id, gnomeDisplayId("portal:800x600+1280+0"));
  EXPECT_EQ(portalDisplayOf(unnamed), (DisplayInfo{.id = gnomeDisplayId("portal:800x600+1280+0"),
                                                   .bounds = {1280, 0, 800, 600},
                                                   .name = "portal"}));
}

}  // namespace
}  // namespace sky
