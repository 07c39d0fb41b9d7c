// The mean-shift kernels that the fit, its optimizer, the inlier separation
// and the estimators choose among.
#pragma once

namespace robustfit {

// The kernels, by their profile k(t) of the scaled squared distance t:
// Epanechnikov 1 − t, Gaussian exp(−3t), Tukey (1 − t)³.
enum KernelType : int { Epanechnikov = 0, Gaussian = 1, Tukey = 2 };

// The kernel named exactly (case-sensitive, whole text) "Epanechnikov",
// "Gaussian" or "Tukey"; false for any other text.
bool kernelFromName(const char* name, KernelType& kernel);

}  // namespace robustfit
