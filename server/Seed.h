#pragma once

#include "ServerContext.h"

// First content of a new database: the demo candidates, the exams with their
// answer keys, the forbidden-process list and the version policy.
namespace seed {

inline constexpr char kDemoEmail[] = "candidat@veltra.example";
inline constexpr char kSecondEmail[] = "second.candidat@veltra.example";

bool populate(ServerContext* context, QString* error);

// Writes the images the seed refers to into <mediaDir>/static when missing.
bool ensureStaticFiles(const QString& mediaDir, QString* error);

} // namespace seed
