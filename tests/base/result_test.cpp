/*
 * Checks the return type that holds either a value or an Error, including move-only values,
 * results without a value, and access to the side that is not there.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sky {
namespace {

struct Shape {
  // Virtual because a Square is destroyed through a pointer to Shape; it also makes the
  // dynamic_cast below possible.
  virtual ~Shape() = default;
};
struct Square : Shape {};

Result<std::unique_ptr<Shape>> makeShape(bool ok) {
  if (!ok) return Error(CaptureErrc::kStreamUnavailable, ": no shape");
  // A derived, move-only value converts as it would in a plain return.
  return std::make_unique<Square>();
}

TEST(ResultTest, HoldsAMoveOnlyValueOrTheErrorThatSaysWhyNot) {
  Result<std::unique_ptr<Shape>> made = makeShape(true);
  ASSERT_TRUE(made);
  // std::move is needed to take the unique_ptr out, since it cannot be copied.
  std::unique_ptr<Shape> shape = std::move(made).value();
  EXPECT_NE(dynamic_cast<Square*>(shape.get()), nullptr);

  Result<std::unique_ptr<Shape>> refused = makeShape(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "stream unavailable: no shape");
}

TEST(ResultTest, AVoidResultIsSuccessOrAnError) {
  // A default-constructed Result<> means success.
  const Result<> ok;
  EXPECT_TRUE(ok);
  const Result<> failed = Error(X11Errc::kConnectionLost);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(X11Errc::kConnectionLost));
  EXPECT_EQ(failed, Result<>(Error(X11Errc::kConnectionLost)));
  EXPECT_NE(failed, ok);
}

TEST(ResultDeathTest, ReadingTheWrongSideEndsTheProcess) {
  Result<std::string> text = std::string("x");
  // EXPECT_DEATH runs the statement in a child process, so the test survives to check the opposite
  // side as well.
  EXPECT_DEATH((void)text.error(), "");
  Result<std::string> error = Error(CaptureErrc::kDisplayNotFound);
  EXPECT_DEATH((void)error.value(), "");
}

}  // namespace
}  // namespace sky
