#pragma once
// The messages of captured log lines, without their frame.
#include <string>
#include <string_view>
#include <vector>

namespace sitekit::testing {

// The messages that text (whole log lines) holds at level ("ERRO", "WARN",
// "INFO", "DEBU"), each without level, time, caller and padding.
inline std::vector<std::string> logMessages(std::string_view text, std::string_view level) {
  std::vector<std::string> out;
  while (!text.empty()) {
    // An entry may hold line feeds of its own (dumps): it ends with " \n".
    std::size_t end = text.find(" \n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    if (line.substr(5, level.size()) != level) continue;  // after ESC "[3Nm"
    std::size_t caller = line.find("] ") + 2;
    std::string msg(line.substr(line.find(' ', caller) + 1));
    msg.erase(msg.find_last_not_of(' ') + 1);
    out.push_back(std::move(msg));
  }
  return out;
}

}  // namespace sitekit::testing
