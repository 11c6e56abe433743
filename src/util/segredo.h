#pragma once
// Comparison of secrets (passwords, keys) that does not reveal, by the time it
// takes, how much of the secret matched.
#include <cstddef>
#include <string_view>

namespace tessaro::util {

// Equal, in a time that depends only on the length of `oferecido` (what the
// peer sent), never on where the two differ nor on the stored secret's length.
inline bool IguaisEmTempoConstante(std::string_view oferecido, std::string_view esperado) noexcept {
  unsigned char diferenca = oferecido.size() == esperado.size() ? 0 : 1;
  // With another length the text is compared with itself: the same work, and
  // never a read past the end of the stored secret.
  const std::string_view ref = oferecido.size() == esperado.size() ? esperado : oferecido;
  for (std::size_t i = 0; i < oferecido.size(); ++i)
    diferenca |= static_cast<unsigned char>(oferecido[i] ^ ref[i]);
  return diferenca == 0;
}

}  // namespace tessaro::util
