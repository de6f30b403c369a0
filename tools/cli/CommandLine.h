// Running a CLI11 parser the way both tools report on their command line:
// errors as one line "program: what (see --help)" with a suggestion for a
// mistyped option, --help and --version on stdout.
#pragma once

#include <functional>
#include <string>

#include "tools/cli/CliFwd.h"
#include "tools/cli/ExitCodes.h"

namespace kinlume::tools {

struct ParseOutcome {
    bool proceed = false;   // false: exit with exitCode
    int exitCode = EXIT_OK;
    std::string out;        // --help or --version text
    std::string err;        // the error line
};

// Parses argv into `app`; `check`, when given, runs after a successful parse
// and returns an error text for a combination of options that cannot work.
template <class Check>
ParseOutcome ParseCommandLine(CLI::App& app, int argc, const char* const* argv, Check check);
ParseOutcome ParseCommandLine(CLI::App& app, int argc, const char* const* argv);

// Prints outcome.out on stdout and outcome.err as a line on stderr; returns outcome.exitCode.
int PrintParseOutcome(const ParseOutcome& outcome);

// The option name closest to `given` among the app's long options, or "".
std::string ClosestOption(const CLI::App& app, const std::string& given);

// "program: text (see --help)".
std::string UsageError(const CLI::App& app, const std::string& text);

// Adds -V/--version printing "program version".
void AddVersionFlag(CLI::App& app);

// A validator for a whole number of seconds or a fraction of one.
CLI::Validator PositiveSeconds();

// An option's value text in --help with its default: "PORT (default 1510)".
std::string DefaultText(const std::string& what, const std::string& value);
std::string DefaultText(const std::string& what, int value);

ParseOutcome ParseWithCheck(CLI::App& app, int argc, const char* const* argv,
                            const std::function<std::string()>& check);

template <class Check>
ParseOutcome ParseCommandLine(CLI::App& app, int argc, const char* const* argv, Check check) {
    return ParseWithCheck(app, argc, argv, std::function<std::string()>(check));
}

}  // namespace kinlume::tools
