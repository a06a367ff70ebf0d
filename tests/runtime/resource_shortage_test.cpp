/*
 * Checks how exceptions become user-facing shortage errors. An exception goes through shortageOf,
 * which gives a Shortage or no value, and outOfResources turns that Shortage into an error with a
 * text and a kind. The first test follows the whole path for a table of exceptions, the second
 * checks the kind alone.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/error.h"
#include "runtime/asio_errors.h"

namespace sky {
namespace {

// The exceptions a start or a run meets when the machine is short, as
// std::thread, allocations and asio throw them, and the texts they become.
TEST(ResourceShortageTest, EachExceptionOfAShortageNamesWhatRanOut) {
  struct Case {
    std::string name;
    // An exception_ptr lets unrelated exception types share one table and keeps the full type of
    // each.
    std::exception_ptr thrown;
    std::optional<std::string> text;  // none: not a shortage
  };
  // Carries the same error number as the std cases but under asio's category, so the category
  // alone makes the difference.
  const auto asio = [](int value) {
    return std::system_error(value, asio::error::get_system_category(), "epoll");
  };
  const Case cases[] = {
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), "out of resources: out of memory"},
      {"std::thread", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
       "out of resources: cannot start a thread"},
      {"ENOMEM", std::make_exception_ptr(std::system_error(ENOMEM, std::system_category())),
       "out of resources: out of memory"},
      {"EMFILE", std::make_exception_ptr(std::system_error(EMFILE, std::generic_category())),
       "out of resources: too many open files"},
      {"ENFILE", std::make_exception_ptr(std::system_error(ENFILE, std::generic_category())),
       "out of resources: too many open files"},
      {"asio EMFILE", std::make_exception_ptr(withGenericErrno(asio(EMFILE))),
       "out of resources: too many open files"},
      {"asio EAGAIN", std::make_exception_ptr(withGenericErrno(asio(EAGAIN))),
       "out of resources: cannot start a thread"},
      // asio's own category counts only once made generic.
      {"asio EMFILE as thrown", std::make_exception_ptr(asio(EMFILE)), std::nullopt},
      {"ENOENT", std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())),
       std::nullopt},
      {"a future's error",
       std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)), std::nullopt},
      {"runtime_error", std::make_exception_ptr(std::runtime_error("EMFILE")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // An exception_ptr can be looked into only by throwing it again; catching by reference keeps
      // the derived type for shortageOf to tell apart.
      std::rethrow_exception(c.thrown);
    } catch (const std::exception& e) {
      const std::optional<Shortage> shortage = shortageOf(e);
      // This must stop the test on a mismatch, because the text below is read from c.text, which
      // holds a value only if both sides agree.
      ASSERT_EQ(shortage.has_value(), c.text.has_value());
      if (shortage) {
        EXPECT_EQ(outOfResources(*shortage).text(), *c.text);
      }
    }
  }
}

TEST(ResourceShortageTest, AShortageIsNeverAMatterOfPermission) {
  for (Shortage s : {Shortage::kMemory, Shortage::kThreads, Shortage::kDescriptors}) {
    EXPECT_EQ(outOfResources(s).kind(), ErrorKind::kRetryLater);
  }
}

}  // namespace
}  // namespace sky
