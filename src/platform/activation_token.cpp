/*
 * Tests a token's length first, then its characters.
 */
#include "platform/activation_token.h"

namespace platform {

bool plausibleActivationToken(const QString &token) {
  if (token.isEmpty() || token.size() > 512) return false;
  // Space (0x20) and DEL (0x7f) both fail.
  for (const QChar c : token)
    if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
  return true;
}

}  // namespace platform
