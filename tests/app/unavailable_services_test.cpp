// A capture run over a platform that lacks a service ends with the usual
// texts and exit codes.
#include "app/unavailable_services.h"

#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

TEST(UnavailableServicesTest, NoScreenSourceIsAFailedStart) {
  // Permission changes only the prefix of the message, "ERR capture" or "ERR noperm"; the detail
  // text and exit code 2 stay the same.
  for (bool mayRecord : {true, false}) {
    SCOPED_TRACE(mayRecord ? "may record" : "may not record");
    CaptureRig rig;
    UnavailableScreenSource unavailable;
    // The replacement source and the permission are in place before make() and startRunning().
    rig.screenSource = &unavailable;
    rig.mayRecordScreen = mayRecord;
    rig.make({.enableAudio = true});
    rig.startRunning();
    EXPECT_EQ(infoTextsOf(rig.takeMessages()),
              std::vector<std::string>{std::string(mayRecord ? "ERR capture " : "ERR noperm ") +
                                       "screen capture unavailable"});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
  }
}

TEST(UnavailableServicesTest, NoCompressionIsAnEncoderThatCannotBeMade) {
  CaptureRig rig;
  UnavailableH264Sessions unavailable;
  rig.sessionFactory = &unavailable;
  // No startRunning() here: make() alone must already produce the error text and exit code 4,
  // unlike the missing screen source above, which is checked after the start.
  rig.make();
  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"ERR encoder -1"});
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{4});
}

}  // namespace
}  // namespace sky::test
