#pragma once
// The entry's own checks: the executable's path, the run mode and the version text.
#include <optional>
#include <string>

namespace tessaro::host {

// The executable path must hold no space and only the characters
// . / 0-9 : A-Z a-z \ _ ~ (the service command line is written unquoted).
// Returns the warning of the first check that fails (line breaks are CR LF),
// or nothing when the path is accepted. Checks, in order: a space in the file
// name, a space anywhere in the path, the first character outside the set.
std::optional<std::string> VerificaCaminho(const std::string& exePath);

// Desktop mode is chosen only by a first argument exactly equal to "DEBUG".
bool ModoDesktop(int argc, const char* const argv[]);

// Each of the four version numbers as two digits (the last two of number + 100),
// joined by ".": (1, 2, 3, 11) -> "01.02.03.11".
std::string FormataVersao(int major, int minor, int release, int build);

// The executable's version text, from the version the build was configured with.
std::string VersaoPrograma();

// Full path of the running executable (/proc/self/exe); falls back to argv0.
std::string CaminhoExecutavel(const char* argv0);

// The folder of a file path, without the trailing "/" ("/" for a file at the root).
std::string PastaDe(const std::string& path);

}  // namespace tessaro::host
