#include "platform/pipewire/gnome_display_config.h"

#include <gtest/gtest.h>

#include <memory>

namespace sky {
namespace {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

std::unique_ptr<GVariant, VariantUnref> parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return std::unique_ptr<GVariant, VariantUnref>(g_variant_ref_sink(v));
}

// mutter 43 headless with one 1280x720 virtual monitor, as it answered.
constexpr const char* kHeadless =
    "(uint32 2, [(('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00'), [('1280x720@60.000', "
    "1280, 720, 60.0, 1.0, [1.0], {'is-current': <true>, 'is-preferred': <true>})], "
    "{'is-builtin': <false>, 'display-name': <'MetaVendor'>})], [(0, 0, 1.0, uint32 0, true, "
    "[('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00')], @a{sv} {})], {'layout-mode': "
    "<uint32 2>, 'legacy-ui-scaling-factor': <1>})";

// Logical layout: a 2x-scaled laptop panel, a monitor rotated by 90 degrees
// right of it, and a connected monitor that is switched off (no logical
// monitor, no current mode).
constexpr const char* kThreeMonitors =
    "(uint32 7, ["
    "(('eDP-1', 'BOE', 'panel', 's1'), [('2560x1600', 2560, 1600, 60.0, 2.0, [1.0, 2.0], "
    "{'is-current': <true>}), ('1920x1200', 1920, 1200, 60.0, 1.0, [1.0], @a{sv} {})], @a{sv} {}),"
    "(('DP-1', 'DEL', 'U2720', 's2'), [('2560x1440', 2560, 1440, 60.0, 1.0, [1.0], "
    "{'is-current': <true>})], @a{sv} {}),"
    "(('HDMI-1', 'GSM', 'TV', 's3'), [('1920x1080', 1920, 1080, 60.0, 1.0, [1.0], @a{sv} {})], "
    "@a{sv} {})], ["
    "(0, 0, 2.0, uint32 0, true, [('eDP-1', 'BOE', 'panel', 's1')], @a{sv} {}),"
    "(1280, 0, 1.0, uint32 1, false, [('DP-1', 'DEL', 'U2720', 's2')], @a{sv} {})], "
    "{'layout-mode': <uint32 1>})";

TEST(GnomeDisplayConfig, HeadlessVirtualMonitor) {
  auto state = parse(kHeadless);
  DisplayList list = gnomeDisplaysFromState(state.get());
  ASSERT_TRUE(list);
  const std::vector<DisplayInfo>& displays = list.value();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].name, "Meta-0");
  EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(displays[0].id, gnomeDisplayId("Meta-0"));
}

TEST(GnomeDisplayConfig, LogicalLayoutScalesRotatesAndLeavesOutSwitchedOffMonitors) {
  auto state = parse(kThreeMonitors);
  DisplayList list = gnomeDisplaysFromState(state.get());
  ASSERT_TRUE(list);
  const std::vector<DisplayInfo>& displays = list.value();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "eDP-1");
  EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(displays[1].name, "DP-1");
  EXPECT_EQ(displays[1].bounds, (Rect{1280, 0, 1440, 2560}));
  EXPECT_NE(displays[0].id, displays[1].id);
}

TEST(GnomeDisplayConfig, AReplyOfAnotherShapeIsAnError) {
  auto wrong = parse("(uint32 1, @a((ssss)a(siiddada{sv})a{sv}) [])");
  DisplayList list = gnomeDisplaysFromState(wrong.get());
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().is(PipeWireErrc::kDisplaysUnavailable));
  EXPECT_FALSE(gnomeDisplaysFromState(nullptr));
}

// A rotation (the logical monitor's transform) changes the layout; a new
// serial alone, as mutter gives on a re-read, does not.
TEST(GnomeDisplayConfig, TheLayoutChangesWithARotationAndNotWithTheSerial) {
  const std::string headless = kHeadless;
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = headless;
    text.replace(text.find(from), from.size(), to);
    return gnomeMonitorLayout(parse(text.c_str()).get());
  };
  const std::optional<std::string> normal = gnomeMonitorLayout(parse(kHeadless).get());
  ASSERT_TRUE(normal);
  EXPECT_EQ(edited("(uint32 2,", "(uint32 3,"), normal);
  EXPECT_NE(edited("1.0, uint32 0, true", "1.0, uint32 1, true"), normal);
  EXPECT_NE(edited("(0, 0, 1.0, uint32 0", "(1280, 0, 1.0, uint32 0"), normal);
  EXPECT_NE(gnomeMonitorLayout(parse(kThreeMonitors).get()), normal);
  EXPECT_EQ(gnomeMonitorLayout(parse("(uint32 1, @a((ssss)a(siiddada{sv})a{sv}) [])").get()),
            std::nullopt);
}

// The ids are part of what a host stores: they must not change between
// releases. Values computed independently from the documented rule.
TEST(GnomeDisplayConfig, IdsFollowTheDocumentedRule) {
  EXPECT_EQ(gnomeDisplayId("Meta-0"), 0xdd72466du);
  EXPECT_EQ(gnomeDisplayId("DP-1"), 0x9dbad777u);
  EXPECT_EQ(gnomeDisplayId(""), 2166136261u | 0x80000000u);
}

}  // namespace
}  // namespace sky
