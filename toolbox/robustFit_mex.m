%ROBUSTFIT_MEX  The best linear model over all elemental subsets.
%   [theta, alpha, score, inlierIndices, bestSubset] = robustFit_mex(carriers,
%       carrierDim, constraintCount, hypotheses, carrierCovariances,
%       bandwidths, kernelName, carriersPerPoint, subsetSize, skipCentering,
%       refineHypotheses, useCovariances)
%
%   Builds one hypothesis (theta, alpha) per elemental subset, represents
%   every point by its carrier farthest from the start offset, runs mean
%   shift (at most 100 steps) to the mode of the kernel density of the
%   projections and scores the hypothesis there. The first hypothesis with
%   the highest score wins (ties keep the earlier one; NaN never wins). An
%   inlier's carriers x satisfy theta' * x = alpha approximately.
%
%   Threads: the work is spread over the hardware threads (fewer for small
%   data), with the same results for any number of them;
%   setenv('ROBUSTFIT_NUM_THREADS', '2') caps them at 2 for the calls that
%   follow.
%
%   Letters: m carrier length, k constraints (columns of theta), f carriers
%   per point, n = floor(columns(carriers) / f) points, h points per subset,
%   D subsets.
%
%   Inputs (all 12 are required)
%     carriers            m x (n*f) double; the f carriers of a point are
%                         consecutive columns
%     carrierDim          m, equal to the rows of carriers
%     constraintCount     k, 1 <= k <= m
%     hypotheses          h x D elemental subsets, one per column: 1-based
%                         point numbers (3.7 is used as 3); D may be 0
%     carrierCovariances  one m x m block per carrier, m*m*n*f values in any
%                         shape; read only with useCovariances (else [])
%     bandwidths          k finite, nonzero kernel bandwidths, one per
%                         constraint
%     kernelName          'Epanechnikov', 'Gaussian' or 'Tukey' (exactly)
%     carriersPerPoint    f >= 1
%     subsetSize          h >= 1
%     skipCentering       flag: subspaces through the origin (the subset is
%                         not centred; a refinement holds the offset at 0)
%     refineHypotheses    flag: refine on the Grassmann manifold every
%                         hypothesis scoring above 0.9 x the best so far
%                         (every one until one is accepted), keeping the
%                         result if it scores higher; each attempt prints
%                         two report lines
%     useCovariances      flag: weight residuals by the projected covariances
%   Flags are set when not 0; true/false work too. Integer arguments are
%   truncated toward zero.
%
%   Outputs (only those requested are made)
%     theta          m x k basis of the best model, orthonormal columns
%     alpha          k x 1 offset: the kernel mode of its projections
%     score          1 x 1 mean kernel value of all points about the mode
%     inlierIndices  1 x count, increasing 1-based numbers of the points
%                    inside the kernel's support at the mode
%     bestSubset     h x 1 point numbers of the winning subset (truncated)
%   Each column of theta comes back with either sign, with the matching
%   entry of alpha.
%
%   Errors (identifiers robustFit_mex:<reason>)
%     wrongInputCount, wrongOutputCount  not 12 inputs; more than 5 outputs
%     badType               not a real, non-sparse double array (flags may
%                           be logical)
%     badSize               too few elements, a row count other than m, an
%                           empty scalar or flag
%     badValue              a scalar that is not finite or out of range
%                           (k > m, f < 1, ...), a zero or non-finite
%                           bandwidth
%     badIndex              a point number outside 1 ... n, or NaN
%     badKernel             another kernel name (letter case counts)
%     noHypothesisAccepted  outputs requested, but no subsets or every score
%                           NaN
%     tooLarge              sizes that LAPACK's integers cannot take
%     outOfMemory, failed   the working arrays do not fit; any other failure
%   Warnings: robustFit_mex:subsetShape (hypotheses with a row count other
%   than subsetSize, still read in h-long runs, one subset per column),
%   robustFit_mex:repeatedPoint (a subset names a point twice).
%
%   Example
%     x = rand(1, 100);
%     X = [x; 0.5 * x + 0.2 + 0.002 * randn(1, 100)];  % 100 points near a line
%     X = [X, rand(2, 100)];                           % and 100 outliers
%     first = randi(200, 1, 300);                      % 300 distinct pairs
%     subsets = [first; mod(first + randi(199, 1, 300) - 1, 200) + 1];
%     [theta, alpha, score, inl] = robustFit_mex(X, 2, 1, subsets, [], 0.01, ...
%         'Epanechnikov', 1, 2, false, false, false);
%     fprintf('normal [%.3f %.3f], offset %.3f, %d inliers\n', theta, alpha, ...
%             numel(inl));
%
%   See also separateInliers_mex, inlierRatio_mex, bandFromRatio_mex,
%   All the functions, one line each: Contents.m, beside the estimators.
%   fitHyperplaneRobust.
