/*
 * Converts setting texts to 32-bit integers, falling back to the port defaults when a text does
 * not convert.
 */
#include "settings/settings.h"

#include <cstdint>

#include "util/inteiro.h"

namespace tessaro {

std::optional<int> SettingsInteger(std::string_view text) {
  const auto v = util::ParseInteger(text, INT32_MIN, INT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

int Settings::MainPort() const { return SettingsInteger(porta).value_or(8081); }

int Settings::TokenPort() const {
  // An empty token port means no token listener, so 0 comes back rather than 8082.
  if (portaToken.empty()) return 0;
  return SettingsInteger(portaToken).value_or(8082);
}

}  // namespace tessaro
