#pragma once

#include <compare>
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
    std::vector<std::string> build;       // dot-separated identifiers, ignored by precedence

    bool operator==(ReleaseVersion const&) const = default;
};

// Parses a semantic version; none when `text` is not one (leading zeros, empty identifiers, a "v" prefix).
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Semantic-version precedence: build metadata is not compared; a pre-release comes before its release.
std::strong_ordering version_precedence(ReleaseVersion const& left, ReleaseVersion const& right);

// True when `offered` differs from `running` in major, minor, patch, pre-release or build metadata.
bool version_differs(ReleaseVersion const& running, ReleaseVersion const& offered);

// Whether an offered release is installed over the running one: it must differ, and it must not be
// lower by precedence (no downgrade).
bool should_install(ReleaseVersion const& running, ReleaseVersion const& offered);
