// Public interface of the robust model-fitting core: host-free procedures on
// plain column-major arrays (entry (i, j) of an r × c matrix is element
// i + j·r). Point numbers are 1-based at this interface, as in the MEX
// routines; they are stored as doubles and truncated toward zero.
//
// Letters: m = carrier length, k = constraints (columns of theta), f =
// carriers per point, n = points, h = points per elemental subset, D =
// number of subsets. A model is theta (m × k, orthonormal columns) and alpha
// (k); an inlier's carriers x satisfy thetaᵀ·x ≈ alpha.
//
// The procedures throw std::invalid_argument on sizes or point numbers
// outside their contract and std::bad_alloc when memory runs out; they keep
// no state but what is said below, and print nothing of their own.
//
// The core is thread-safe: distinct calls may run at the same time on any
// threads, sharing input arrays, because inputs are only read and every call
// works in memory of its own. Two things outlive a call, one of each per
// process: the worker pool (inside the library), which keeps idle
// helper threads and up to 64 MiB of working arrays of fitFromSubsets' last
// call (a call takes them for itself while it runs), and the instruction
// set of the vector passes, chosen at the first call (the library's tests
// may set it); neither changes a result.
// Concurrent calls need distinct output arrays, a report sink shared between
// them must be safe to call from their threads (each call invokes it on its
// own thread), and the LAPACK linked must be safe to call from several
// threads.
//
// fitFromSubsets, scoreFractions and separateInliers (and the estimators
// through them) also use helper threads, which are kept between calls and
// stopped, with the kept arrays freed, by releaseThreads() or at exit
// (robustfit/threads.h): their results, and the report lines, are the same
// for every number of threads.
// The count is automatic unless given (FitOptions::numThreads,
// EstimatorOptions::numThreads, the last argument of scoreFractions and
// separateInliers), and the environment variable ROBUSTFIT_NUM_THREADS caps
// it.
#pragma once

// The installed headers, each of which compiles on its own:
//   estimators.h            the estimators, their options, infos and results
//   estimation_error.h      EstimationError, thrown when the data hold no model
//   fit_from_subsets.h      fitFromSubsets, FitOptions, FitResult
//   score_fractions.h       scoreFractions, fractionTable
//   separate_inliers.h      separateInliers
//   inliers_for_fraction.h  inliersForFraction, fractionCount, fractionFits
//   carrier_set.h           CarrierSet, the routines' view of the data
//   kernel.h                KernelType, kernelFromName
//   report.h                ReportSink
//   threads.h               releaseThreads
#include "robustfit/carrier_set.h"
#include "robustfit/estimation_error.h"
#include "robustfit/estimators.h"
#include "robustfit/fit_from_subsets.h"
#include "robustfit/inliers_for_fraction.h"
#include "robustfit/kernel.h"
#include "robustfit/report.h"
#include "robustfit/score_fractions.h"
#include "robustfit/separate_inliers.h"
#include "robustfit/threads.h"
