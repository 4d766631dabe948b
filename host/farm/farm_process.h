// Running a scheduler command (sbatch, squeue) and collecting what it prints.
#pragma once

#include <string>
#include <vector>

namespace quellith::host {

// Runs `program` (looked up in PATH) with `args`, without a shell, and
// collects its standard output and error together, up to 64 KiB. False with
// a reason when it cannot be started (e.g. it is not installed); otherwise
// true, with its exit code (or 128 + the signal that ended it).
bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output, int& exitCode, std::string& error);

}  // namespace quellith::host
