#pragma once
// The options of one skylantern-host command: "--name value", "--name=value"
// or a flag "--name"; "--" ends the options; every other word is positional
// (so "-5" is a positional number, as the helper's arguments may be).
//
//   constexpr OptionDefinition kOptions[] = {{"duration", true}, {"help", false}};
//   auto line = parseCommandLine(args, kOptions, error);
//   if (line && line->has("help")) ...
//   auto seconds = line->value("duration");

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sky::host {

struct OptionDefinition {
  std::string_view name;  // without the leading "--"
  bool takesValue = false;
};

struct CommandLine {
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> positional;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  // The last value given for the option.
  std::optional<std::string> value(std::string_view name) const;
  // Every value, in the order given.
  std::vector<std::string> values(std::string_view name) const;
};

// nullopt and a reason for an unknown option or one without its value.
std::optional<CommandLine> parseCommandLine(std::span<const std::string> args,
                                            std::span<const OptionDefinition> definitions,
                                            std::string& error);

}  // namespace sky::host
