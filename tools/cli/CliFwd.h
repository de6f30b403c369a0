// CLI11's parser and validator by name only: CLI11 is a header-only library
// that costs seconds to compile in every file that includes it, so only the
// files that build a command line include <CLI/CLI.hpp>.
#pragma once

namespace CLI {
class App;
class Validator;
}  // namespace CLI
