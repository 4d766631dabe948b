// `quellith farm`: a numbered sequence as a Slurm job array.
//   quellith farm slurm [render options] --frames A-B --chunk N [--partition P]
//                       [--max-running K] [--dry-run]
//   quellith farm status JOBID|JOB_FOLDER
//   quellith farm check JOB_FOLDER      (run by the final job)
#pragma once

#include <string>
#include <vector>

namespace quellith::host {

// Runs the arguments after "farm"; prints what it did or one line on
// standard error, and returns the process exit code.
int RunFarm(const std::vector<std::string>& args);

}  // namespace quellith::host
