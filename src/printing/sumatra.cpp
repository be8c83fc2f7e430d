/*
 * Prepares a SumatraPDF run without starting it: it finds the executable, turns the print options
 * into one settings text and builds the argument list. The settings text is made first and handed
 * to the argument builder, which leaves out the settings switch when no option was given.
 */
#include "printing/sumatra.h"

#include "common/text.h"
#include "platform/paths.h"
#include "printing/option_words.h"

namespace tavenly {
namespace {

// Compares without regard to case, so "SumatraPDF.EXE" passes too.
bool isExe(const std::filesystem::path& path) { return equalsIgnoringCase(pathToUtf8(path.extension()), ".exe"); }

}  // namespace

// Joins the options into one comma-separated text. Page range "1-3", sides "long" and 2 copies
// give "1-3,duplex,2x". Page range, paper and tray go in as they were given, while the other texts
// pass through the word tables.
std::string buildSumatraPrintSettings(const std::string& pageRange, const std::string& pageSet,
                                      const std::string& sidesMode, const std::string& colorMode,
                                      const std::string& paper, const std::string& scale,
                                      const std::string& orientation, const std::string& trayBin, int64_t copies) {
  // An option that is not set, or whose word is unknown, becomes an empty token, and a copy count
  // of 1 or less does too.
  std::vector<std::string> tokens{pageRange,
                                  pageSetWord(pageSet),
                                  scaleWord(scale),
                                  orientationWord(orientation),
                                  sidesWord(sidesMode),
                                  colorWord(colorMode),
                                  paper.empty() ? std::string() : "paper=" + paper,
                                  trayBin.empty() ? std::string() : "bin=" + trayBin,
                                  copies > 1 ? std::to_string(copies) + "x" : std::string()};
  std::string settings;
  for (const std::string& token : tokens) {
    // Skipping empty tokens keeps stray commas out of the text.
    if (token.empty()) continue;
    if (!settings.empty()) settings += ',';
    settings += token;
  }
  return settings;
}

std::string sumatraPrintSettings(const PrintOptions& options) {
  return buildSumatraPrintSettings(options.pageRange, options.pageSet, options.sidesMode, options.colorMode,
                                   options.paper, options.scale, options.orientation, options.trayBin, options.copies);
}

std::vector<std::string> sumatraArguments(const std::string& printer, const std::string& settings,
                                          const std::string& file) {
  std::vector<std::string> args{"-print-to", printer};
  if (!settings.empty()) {
    args.emplace_back("-print-settings");
    args.push_back(settings);
  }
  // The document comes last, after the switches and their values.
  args.push_back(file);
  return args;
}

// Tries the configured path, then the program's own directory, then PATH, and returns the first
// hit. The environment and the file check come from `search`, so the order can be tried without a
// real installation.
Result<std::filesystem::path> findSumatraPDF(const SumatraSearch& search) {
  if (std::optional<std::string> configured = search.env("SUMATRAPDF_PATH")) {
    const std::filesystem::path path = pathFromUtf8(std::string(trimSpace(*configured)));
    // A configured path that is empty, not an .exe or not a file is passed over without an error,
    // and the search goes on.
    if (!path.empty() && isExe(path) && search.isFile(path)) return path;
  }
  // The directory is optional, and this step is skipped when it is not known.
  if (search.exeDir) {
    const std::filesystem::path beside = *search.exeDir / "SumatraPDF.exe";
    if (search.isFile(beside)) return beside;
  }
  const std::vector<std::string> directories = splitWindowsPathList(search.env("PATH").value_or(""));
  if (auto found = lookPathWindows("SumatraPDF.exe", directories, {}, search.isFile)) return *found;
  return fail("SumatraPDF.exe not found. Place it next to the app, add it to PATH, or set SUMATRAPDF_PATH");
}

}  // namespace tavenly
