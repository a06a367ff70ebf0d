#include "platform/ibus/ibus_input_sources.h"

#include <ibus.h>

#include <chrono>
#include <set>

#include "platform/glib/gdbus_bounded_connect.h"
#include "platform/glib/session_bus.h"
#include "platform/ibus/glib_log_sink.h"

namespace sky {
namespace {

constexpr char kGeneralSchema[] = "org.freedesktop.ibus.general";
constexpr char kPreloadEnginesKey[] = "preload-engines";
constexpr std::string_view kXkbPrefix = "xkb:";
constexpr std::chrono::milliseconds kConnectLimit{5000};

// The preload engines in the user's order. nullopt when they cannot be read,
// the schema not being installed included: asking GSettings for a missing
// schema aborts the process. GSettings' dconf backend watches the settings
// over the session bus, and GLib would launch one where none is known: without
// a known bus they are not read.
std::optional<std::vector<std::string>> preloadEngineNames() {
  if (!sessionBusAddress()) return std::nullopt;
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (!schemas) return std::nullopt;
  const GSettingsSchemaPtr schema(g_settings_schema_source_lookup(schemas, kGeneralSchema, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), kPreloadEnginesKey)) return std::nullopt;
  GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  const GVariantPtr value(g_settings_get_value(settings.get(), kPreloadEnginesKey));
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  GVariantIter it;
  g_variant_iter_init(&it, value.get());
  const gchar* name = nullptr;
  while (g_variant_iter_next(&it, "&s", &name)) names.emplace_back(name);
  return names;
}

InputSource sourceNamed(std::string name) {
  const bool plainLayout = name.starts_with(kXkbPrefix);
  return InputSource{.id = std::move(name), .plainLayout = plainLayout};
}

// Lives on the thread of the job that made it, like the IBusBus it holds.
class IBusInputSources final : public InputSources {
 public:
  explicit IBusInputSources(GObjectPtr<IBusBus> bus) : bus_(std::move(bus)) {}

  std::optional<InputSource> currentSource() override {
    // Null until a first global engine has been set.
    GObjectPtr<IBusEngineDesc> engine(ibus_bus_get_global_engine(bus_.get()));
    if (!engine) return std::nullopt;
    const gchar* name = ibus_engine_desc_get_name(engine.get());
    return sourceNamed(name ? name : "");
  }

  std::vector<InputSource> enabledSources() override {
    const auto names = preloadEngineNames();
    if (!names) return {};
    const std::set<std::string> installed = installedEngines(*names);
    std::vector<InputSource> sources;
    for (const std::string& name : *names) {
      // A preloaded name the daemon has no engine for is no source.
      if (installed.contains(name)) sources.push_back(sourceNamed(name));
    }
    return sources;
  }

  bool select(const InputSource& source) override {
    // Answers once the daemon has the engine running (or gave up on it).
    return ibus_bus_set_global_engine(bus_.get(), source.id.c_str());
  }

 private:
  // Which of `names` the daemon has an engine for.
  std::set<std::string> installedEngines(const std::vector<std::string>& names) {
    std::vector<const gchar*> query;
    for (const std::string& name : names) query.push_back(name.c_str());
    query.push_back(nullptr);
    std::set<std::string> installed;
    IBusEngineDesc** engines = ibus_bus_get_engines_by_names(bus_.get(), query.data());
    // The array is ours, and each engine in it.
    const GCharPtr array(reinterpret_cast<gchar*>(engines));
    for (IBusEngineDesc** e = engines; e && *e; ++e) {
      const GObjectPtr<IBusEngineDesc> engine(*e);
      if (const gchar* name = ibus_engine_desc_get_name(engine.get())) installed.insert(name);
    }
    return installed;
  }

  GObjectPtr<IBusBus> bus_;
};

}  // namespace

std::unique_ptr<InputSources> makeIBusInputSources() {
  discardGlibLog();
  ibus_init();
  // The daemon's address comes from IBUS_ADDRESS or the address file the
  // daemon wrote for this display. IBus connects to it without a time limit,
  // so a daemon that does not answer a connection of ours in time is not
  // asked at all.
  const gchar* address = ibus_get_address();
  if (!address || !connectToMessageBus(address, kConnectLimit)) return nullptr;
  GObjectPtr<IBusBus> bus(ibus_bus_new());
  if (!bus || !ibus_bus_is_connected(bus.get())) return nullptr;
  return std::make_unique<IBusInputSources>(std::move(bus));
}

}  // namespace sky
