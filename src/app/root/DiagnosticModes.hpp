#pragma once
// The one-shot diagnostic modes: each prints its report on standard output
// and writes the same text to a fixed file under /tmp, then the process
// exits 0. They run before any window or QApplication exists.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/base/LaunchOptions.hpp"
#include "foundation/Result.hpp"

namespace ferrow::DiagnosticModes {

struct Report {
    std::string text;      // printed with a newline after it
    std::string fileName;  // "fr-probe-<name>.txt", ...
};

// The report of the first mode the arguments ask for (card probe, catalog
// shadow, catalog preview, cloud scan, materialize test), or none.
std::optional<Report> run(const LaunchOptions& options);

// Prints the report and writes it to `folder`/fileName through a unique
// temporary file renamed over the final name (a planted link is replaced,
// never followed). Fails when the file could not be written.
[[nodiscard]] Result<void> deliver(const Report& report, std::ostream& out,
                                   const std::filesystem::path& folder = "/tmp");

}  // namespace ferrow::DiagnosticModes
