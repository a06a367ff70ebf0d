/*
 * Turns mutter's display state into a display list and into a text for comparison. Both readers
 * first check the reply against one type string, so the unpacking after it can rely on the shape.
 * The list is a join: the monitors part gives the size of the current mode, the logical monitors
 * part gives place, scale and transform, and the connector name links the two.
 */
#include "platform/pipewire/gnome_display_config.h"

#include <cmath>
#include <map>
#include <string>

#include "platform/glib/glib_ptr.h"

namespace sky {
namespace {

constexpr const char* kStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
constexpr uint32_t kLayoutLogical = 1;

struct Mode {
  int32_t width = 0;
  int32_t height = 0;
};

// A missing key and a value of another type both read as false.
bool lookupBool(GVariant* dict, const char* key) {
  gboolean value = FALSE;
  return g_variant_lookup(dict, key, "b", &value) && value;
}

// The current mode of each connector that has one.
std::map<std::string, Mode> currentModes(GVariant* monitors) {
  std::map<std::string, Mode> modes;
  GVariantIter it;
  g_variant_iter_init(&it, monitors);
  while (const GVariantPtr monitor{g_variant_iter_next_value(&it)}) {
    const char* connector = nullptr;
    // `&s` borrows the string from `monitor`, which stays alive through the inner loop; the map
    // key below is a copy.
    g_variant_get_child(monitor.get(), 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
    const GVariantPtr modeList(g_variant_get_child_value(monitor.get(), 1));
    GVariantIter modeIt;
    g_variant_iter_init(&modeIt, modeList.get());
    while (const GVariantPtr mode{g_variant_iter_next_value(&modeIt)}) {
      int32_t width = 0;
      int32_t height = 0;
      GVariant* props = nullptr;
      g_variant_get(mode.get(), "(&siiddad@a{sv})", nullptr, &width, &height, nullptr, nullptr,
                    nullptr, &props);
      // `@a{sv}` hands out a new reference, which this pointer releases at the end of the round.
      const GVariantPtr held(props);
      if (lookupBool(props, "is-current")) modes[connector] = Mode{width, height};
    }
  }
  return modes;
}

}  // namespace

uint32_t gnomeDisplayId(std::string_view connector) {
  uint32_t hash = 2166136261u;
  for (const char c : connector) {
    // Without the cast a byte above 0x7F would be sign-extended where char is signed, and the id
    // would differ between platforms.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash | 0x80000000u;
}

DisplayList gnomeDisplaysFromState(GVariant* state) {
  if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE(kStateType))) {
    return Error(PipeWireErrc::kDisplaysUnavailable, ": unexpected reply");
  }
  const GVariantPtr monitors(g_variant_get_child_value(state, 1));
  const GVariantPtr logical(g_variant_get_child_value(state, 2));
  const GVariantPtr properties(g_variant_get_child_value(state, 3));
  // Stays 0 when the property is absent, and sizes are then left undivided.
  uint32_t layoutMode = 0;
  g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode);
  const std::map<std::string, Mode> modes = currentModes(monitors.get());

  std::vector<DisplayInfo> displays;
  GVariantIter it;
  g_variant_iter_init(&it, logical.get());
  while (const GVariantPtr lm{g_variant_iter_next_value(&it)}) {
    int32_t x = 0;
    int32_t y = 0;
    double scale = 1.0;
    uint32_t transform = 0;
    GVariant* members = nullptr;
    g_variant_get(lm.get(), "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, nullptr, &members,
                  nullptr);
    const GVariantPtr heldMembers(members);
    GVariantIter memberIt;
    g_variant_iter_init(&memberIt, members);
    const char* connector = nullptr;
    // A logical monitor can hold several connectors (mirrored monitors); each with a current mode
    // becomes a display of its own at the same x and y.
    while (g_variant_iter_next(&memberIt, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
      const auto mode = modes.find(connector);
      if (mode == modes.end()) continue;  // no current mode: not shown
      double width = mode->second.width;
      double height = mode->second.height;
      // With a 3840x2160 mode, scale 1.5 and transform 1, the division gives 2560x1440 and the
      // swap 1440x2560. A scale of 0 or less is not divided by.
      if (layoutMode == kLayoutLogical && scale > 0) {
        width /= scale;
        height /= scale;
      }
      // Transforms 1 and 3 (90, 270) and their flipped forms 5 and 7.
      if (transform % 2 == 1) std::swap(width, height);
      displays.push_back(DisplayInfo{
          .id = gnomeDisplayId(connector),
          .bounds = Rect{x, y, int32_t(std::lround(width)), int32_t(std::lround(height))},
          .name = connector});
    }
  }
  return displays;
}

std::optional<std::string> gnomeMonitorLayout(GVariant* state) {
  if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE(kStateType))) return std::nullopt;
  std::string layout;
  // Child 0 is the serial, which is skipped because it may change while the layout does not.
  for (gsize i = 1; i < 4; ++i) {
    const GVariantPtr part(g_variant_get_child_value(state, i));
    const GCharPtr text(g_variant_print(part.get(), FALSE));
    layout.append(text.get()).push_back('\n');
  }
  return layout;
}

}  // namespace sky
