#pragma once

#include <QString>

// Replaces the numeric character references and the six named ones (amp, lt,
// gt, quot, apos, nbsp) in one pass; anything else stays as written.
QString decodeHtmlEntities(const QString& text);
