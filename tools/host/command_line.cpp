/*
 * Splits the words of one command into options and positional words, checked against a table of
 * definitions, and answers lookups on the result. parseCommandLine collects a list of values under
 * each option name; value and values then read those lists without changing them.
 */
#include "host/command_line.h"

#include <algorithm>

namespace sky::host {

std::optional<std::string> CommandLine::value(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> CommandLine::values(std::string_view name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

std::optional<CommandLine> parseCommandLine(std::span<const std::string> args,
                                            std::span<const OptionDefinition> definitions,
                                            std::string& error) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      line.positional.insert(line.positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (!word.starts_with("--")) {
      line.positional.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    // For "--duration=10" the equals sign is at index 10, so eight characters from index 2 give
    // "duration".
    const std::string name =
        word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    auto definition = std::find_if(definitions.begin(), definitions.end(),
                                   [&](const OptionDefinition& s) { return s.name == name; });
    if (definition == definitions.end()) {
      error = "unknown option " + word.substr(0, equals);
      return std::nullopt;
    }
    auto& values = line.options[name];
    if (!definition->takesValue) {
      if (equals != std::string::npos) {
        error = "option --" + name + " takes no value";
        return std::nullopt;
      }
      // A flag stores an empty string, so value() returns "" for a given flag and nullopt for an
      // absent one.
      values.emplace_back();
    } else if (equals != std::string::npos) {
      values.push_back(word.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, so "--duration -5" stores "-5"; advancing i
      // keeps the loop from reading it again.
      values.push_back(args[++i]);
    } else {
      error = "option --" + name + " needs a value";
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace sky::host
