// The macOS check of a new application bundle, through the system's codesign and Gatekeeper
// tools.
#include "update/authenticity.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// The system's own tool, by its full path: what decides whether code runs is not looked up on
// the search path.
constexpr const char* CODESIGN = "/usr/bin/codesign";
constexpr const char* SPCTL = "/usr/sbin/spctl";
// Apple's markers of a Developer ID signature: an extension of the Developer ID intermediate
// authority, and one of the Developer ID Application certificate it issues. A development or
// distribution certificate of the same team carries neither.
constexpr const char* DEVELOPER_ID_INTERMEDIATE_MARKER = "1.2.840.113635.100.6.2.6";
constexpr const char* DEVELOPER_ID_APPLICATION_MARKER = "1.2.840.113635.100.6.1.13";
constexpr std::size_t MAX_DETAIL_CHARS = 600;

// A tool's output as one line for a message: trimmed, lines joined with "; ", cut short.
std::string detail_of(const std::string& output, const char* tool) {
    std::string joined;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(start, end - start);
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty()) {
            joined += (joined.empty() ? "" : "; ") + line;
        }
        start = end + 1;
    }
    if (joined.size() > MAX_DETAIL_CHARS) {
        joined = joined.substr(0, MAX_DETAIL_CHARS) + "...";
    }
    return joined.empty() ? std::string(tool) + " gave no reason" : joined;
}

// Apple's team identifiers are short runs of capital letters and digits. Anything else is not
// used, least of all inside a code requirement.
bool is_team_identifier(const std::string& text) {
    return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The Team Identifier of `bundle`'s signature as `codesign -dv` reports it; nothing when the
// signature names no team. Throws Error when the signature cannot be read at all.
std::optional<std::string> team_identifier(const fs::path& bundle, const std::string& whose,
                                           const Host& host) {
    const CommandOutput shown =
        host.run_command_capturing_output({CODESIGN, "--display", "--verbose=2", bundle.string()});
    if (shown.status != 0) {
        throw Error("Could not read the code signature of " + whose + ": " +
                    detail_of(shown.output, "codesign"));
    }
    constexpr std::string_view key = "TeamIdentifier=";
    std::size_t start = 0;
    while (start < shown.output.size()) {
        std::size_t end = shown.output.find('\n', start);
        if (end == std::string::npos) {
            end = shown.output.size();
        }
        std::string_view line(shown.output.data() + start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with(key)) {
            const std::string value(line.substr(key.size()));
            if (!is_team_identifier(value)) {
                return std::nullopt; // "not set", or nothing a team could be
            }
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

void verify_macos_bundle(const fs::path& new_bundle, const fs::path& installed_bundle,
                         const Host& host) {
    const auto running_team = team_identifier(installed_bundle, "the running version", host);
    if (!running_team) {
        throw Error("The update can't be checked: the running version's code signature names "
                    "no developer team to compare it with.");
    }

    // The signature must hold for the bundle and all code inside it, and lead through Apple's
    // Developer ID authority to a Developer ID Application certificate of the running version's
    // team: the requirement of a Developer ID release of that team.
    const std::string requirement =
        std::string("=anchor apple generic and certificate 1[field.") +
        DEVELOPER_ID_INTERMEDIATE_MARKER + "] exists and certificate leaf[field." +
        DEVELOPER_ID_APPLICATION_MARKER + "] exists and certificate leaf[subject.OU] = \"" +
        *running_team + "\"";
    const CommandOutput verified = host.run_command_capturing_output(
        {CODESIGN, "--verify", "--deep", "--strict", "-R", requirement, new_bundle.string()});
    if (verified.status != 0) {
        throw Error("The downloaded version's code signature is not valid: " +
                    detail_of(verified.output, "codesign"));
    }

    const auto new_team = team_identifier(new_bundle, "the downloaded version", host);
    if (new_team != running_team) {
        throw Error("The downloaded version is signed by " +
                    (new_team ? "team " + *new_team : std::string("no developer team")) +
                    ", not by team " + *running_team + " like the running version.");
    }

    // Gatekeeper's own judgement, as for an application the user opens: among others, that
    // Apple notarised it. Clearing the download's quarantine flag does not spare it this.
    const CommandOutput assessed = host.run_command_capturing_output(
        {SPCTL, "--assess", "--type", "execute", "--verbose=2", new_bundle.string()});
    if (assessed.status != 0) {
        throw Error("Gatekeeper rejected the downloaded version: " +
                    detail_of(assessed.output, "spctl"));
    }
}

} // namespace restarter_core
