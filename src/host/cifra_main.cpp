// tessaro-cifra: enciphers ("C") or deciphers ("D") a value of the settings
// files with the settings cipher, e.g. to write path.ini's user and password.
//   tessaro-cifra C SYSDBA [chave]
#include <iostream>

#include "host/cipher.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "uso: tessaro-cifra C|D texto [chave]\n";
    return 2;
  }
  std::string key = argc > 3 ? argv[3] : tessaro::host::kDefaultCipherKey;
  std::cout << tessaro::host::Cifra(argv[1], argv[2], key) << "\n";
  return 0;
}
