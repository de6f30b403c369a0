#include "tools/cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <kinlume/KinlumeVersion.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kinlume::tools {

namespace {

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string ClosestOption(const CLI::App& app, const std::string& given) {
    std::string word = given.substr(0, given.find('='));
    while (!word.empty() && word.front() == '-') word.erase(word.begin());
    if (word.empty()) return {};
    std::string best;
    size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            size_t distance = EditDistance(word, name);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = "--" + name;
            }
        }
    }
    return best;
}

std::string UsageError(const CLI::App& app, const std::string& text) {
    return app.get_name() + ": " + text + " (see --help)";
}

void AddVersionFlag(CLI::App& app) {
    app.set_version_flag("-V,--version", app.get_name() + " " + KINLUME_VERSION_STRING, "print the version and exit");
}

CLI::Validator PositiveSeconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value <= 0 || value > 1e7)
                return "expected a positive number of seconds, got " + text;
            return {};
        },
        "SECONDS");
}

ParseOutcome ParseWithCheck(CLI::App& app, int argc, const char* const* argv, const std::function<std::string()>& check) {
    ParseOutcome outcome;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        outcome.out = app.help();
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        outcome.out = app.help("", CLI::AppFormatMode::All);
        return outcome;
    } catch (const CLI::CallForVersion& e) {
        outcome.out = std::string(e.what()) + "\n";
        return outcome;
    } catch (const CLI::ExtrasError&) {
        std::string text;
        for (const std::string& extra : app.remaining()) {
            if (!text.empty()) text += "; ";
            std::string closest = ClosestOption(app, extra);
            text += "unknown option " + extra + (closest.empty() ? "" : " (did you mean " + closest + "?)");
        }
        outcome.err = UsageError(app, text);
        outcome.exitCode = EXIT_USAGE;
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.err = UsageError(app, e.what());
        outcome.exitCode = EXIT_USAGE;
        return outcome;
    }
    if (check) {
        std::string problem = check();
        if (!problem.empty()) {
            outcome.err = UsageError(app, problem);
            outcome.exitCode = EXIT_USAGE;
            return outcome;
        }
    }
    outcome.proceed = true;
    return outcome;
}

int PrintParseOutcome(const ParseOutcome& outcome) {
    std::fputs(outcome.out.c_str(), stdout);
    if (!outcome.err.empty()) std::fprintf(stderr, "%s\n", outcome.err.c_str());
    return outcome.exitCode;
}

ParseOutcome ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
    return ParseWithCheck(app, argc, argv, {});
}

std::string DefaultText(const std::string& what, const std::string& value) { return what + " (default " + value + ")"; }

std::string DefaultText(const std::string& what, int value) { return DefaultText(what, std::to_string(value)); }

}  // namespace kinlume::tools
