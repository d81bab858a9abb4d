#pragma once

#include <QString>

namespace platform {

// Launchers hand over activation tokens and startup ids like "host-1234-5_TIME6789": a short
// printable word. Anything else (it may come from anyone on the session bus) goes neither on a
// window nor to the window system.
bool plausibleActivationToken(const QString &token);

}  // namespace platform
