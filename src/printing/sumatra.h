#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/windows_path_lookup.h"
#include "printing/printer_backend.h"

namespace tavenly {

// Returns SumatraPDF's print settings for one run: at most one token per option, in the order
// page range, page set, scale, orientation, sides, colour, "paper=%s", "bin=%s", "%dx" (copies
// above 1), joined with ","; the empty text when no option gives a token.
std::string buildSumatraPrintSettings(const std::string& pageRange, const std::string& pageSet,
                                      const std::string& sidesMode, const std::string& colorMode,
                                      const std::string& paper, const std::string& scale,
                                      const std::string& orientation, const std::string& trayBin, int64_t copies);

// Returns the settings of `options` (buildSumatraPrintSettings of its members).
std::string sumatraPrintSettings(const PrintOptions& options);

// Returns SumatraPDF's arguments: "-print-to", the printer, then "-print-settings" and the
// settings when they are not empty, and last the file.
std::vector<std::string> sumatraArguments(const std::string& printer, const std::string& settings,
                                          const std::string& file);

// Where SumatraPDF may be.
struct SumatraSearch {
  EnvLookup env;                                // for SUMATRAPDF_PATH and PATH
  std::optional<std::filesystem::path> exeDir;  // the running program's folder, when known
  FileCheck isFile = fileExists;
};

// Returns the SumatraPDF program to run: SUMATRAPDF_PATH (trimmed) when it names an existing
// .exe file, else SumatraPDF.exe next to the program, else SumatraPDF.exe on PATH. Only an .exe
// is ever accepted: a .cmd or .bat would hand the printer name to cmd.exe. Fails with
// "SumatraPDF.exe not found. Place it next to the app, add it to PATH, or set SUMATRAPDF_PATH".
Result<std::filesystem::path> findSumatraPDF(const SumatraSearch& search);

}  // namespace tavenly
