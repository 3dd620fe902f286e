#pragma once

// Identity of the product; the version is written by the logger's "init"
// record and reported by the version gate, so it lives in one place.
namespace veltra {
inline constexpr const char kAppName[] = "Veltra Exam Client";
inline constexpr const char kAppVersion[] = "10.4.4";
inline constexpr const char kOrganisationName[] = "Veltra";
} // namespace veltra
