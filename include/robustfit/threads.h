// The helper threads of the core's loops (fitFromSubsets, scoreFractions,
// separateInliers and the estimators through them) are started when a call
// first needs them and kept between calls; results are the same for every
// number of threads. The environment variable ROBUSTFIT_NUM_THREADS, when it
// holds a positive whole number, caps the threads of every call.
#pragma once

namespace robustfit {

// Stops and joins the helper threads kept between calls, once the work they
// are running is done, and frees the worker arrays the loops keep between
// calls; the next call that needs helpers starts them again.
// A host that unloads the core's code while the process goes on (a MEX
// plug-in cleared from MATLAB or Octave) calls it first: a kept thread must
// not outlive the code it waits in. Without it they are stopped at exit.
void releaseThreads();

}  // namespace robustfit
