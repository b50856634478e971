#pragma once
// The interactive prompts: a line of text (Input) and one choice from a list
// (Select). Both read keys from standard input in raw mode and draw on
// standard output; an interrupt (Ctrl+C) or a terminal that can't be read
// ends them with an error and nothing more printed.
#include <string>
#include <vector>

#include "base/result.h"
#include "console/validators.h"

namespace sitekit::console {

// Asks for a line of text until validator accepts it; an empty line means
// defaultVal. With optional and no default, " (optional)" is added to the
// label and an empty answer is accepted. Prints an empty line after the
// accepted answer.
Result<std::string> Input(const std::string& label, const std::string& defaultVal,
                          bool optional, const Validator& validator);

// Asks for one of options (typing filters them); stores the chosen text in
// response.
Status Select(const std::string& label, const std::vector<std::string>& options,
              std::string& response);

}  // namespace sitekit::console
