#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A version as releases are numbered: MAJOR.MINOR.PATCH with an optional pre-release ("-beta.2")
// and optional build metadata ("+b1").
struct ReleaseVersion {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers, none for a release
    std::vector<std::string> build;       // dot-separated identifiers, none without build metadata

    bool operator==(ReleaseVersion const&) const = default;
};

// Parses a semantic version; none when `text` is not one (leading zeros, empty identifiers, a "v" prefix).
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// True when `offered` differs from `running` in major, minor, patch, pre-release or build metadata.
// An offered release is installed exactly when it differs, a lower version too: the service rolls
// the clients back by offering an older release.
bool version_differs(ReleaseVersion const& running, ReleaseVersion const& offered);
