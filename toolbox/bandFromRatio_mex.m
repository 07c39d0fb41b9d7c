%BANDFROMRATIO_MEX  The inliers of one elemental subset at a given fraction.
%   [inlierIndices, theta] = bandFromRatio_mex(carriers, carrierDim,
%       constraintCount, inlierFraction, subset, carriersPerPoint,
%       carrierCovariances, subsetSize, skipCentering, useCovariances)
%
%   Fits the subset's basis, takes every point's residual as in
%   inlierRatio_mex and returns the floor(n * inlierFraction) points with
%   the smallest residuals, in order of increasing residual (n = 100 and
%   inlierFraction = 0.29 give 28 points, since 100 * 0.29 is 28.999... in
%   double precision).
%
%   Letters: m carrier length, k constraints, f carriers per point,
%   n = floor(columns(carriers) / f) points, h points per subset.
%
%   Inputs (all 10 are required)
%     carriers            m x (n*f) double, n >= 1
%     carrierDim          m, equal to the rows of carriers
%     constraintCount     k, 1 <= k <= m
%     inlierFraction      phi >= 0 with floor(n * phi) <= n: all of [0, 1]
%                         and the values just above 1 that still cover all
%                         n points, such as the last fraction that
%                         inlierRatio_mex scores (1.0000000000000004)
%     subset              h point numbers, 1-based (e.g. one column of the
%                         hypotheses); only its first h elements are read
%     carriersPerPoint    f >= 1
%     carrierCovariances  one m x m block per carrier, m*m*n*f values; read
%                         only with useCovariances (else [])
%     subsetSize          h >= 1
%     skipCentering       flag: subspaces through the origin
%     useCovariances      flag: weight residuals by the projected covariances
%   Flags are set when not 0; true/false work too. Integer arguments are
%   truncated toward zero.
%
%   Outputs
%     inlierIndices  1 x floor(n * inlierFraction) point numbers, 1-based,
%                    in order of increasing residual
%     theta          m x k basis of the subset, orthonormal columns
%
%   Errors (identifiers bandFromRatio_mex:<reason>)
%     wrongInputCount, wrongOutputCount  not 10 inputs; more than 2 outputs
%     badType              not a real, non-sparse double array (flags may be
%                          logical)
%     badSize              too few elements, a row count other than m, no
%                          point, an empty scalar or flag
%     badValue             a scalar that is not finite or out of range
%                          (k > m, f < 1, floor(n * phi) > n: the message
%                          gives the largest fraction accepted for that n)
%     badIndex             a point number outside 1 ... n, or NaN
%     tooLarge             sizes that LAPACK's integers cannot take
%     outOfMemory, failed  the working arrays do not fit; any other failure
%   Warnings: bandFromRatio_mex:subsetShape (a subset that is a matrix with
%   more than h elements: only its first h are read),
%   bandFromRatio_mex:repeatedPoint (the subset names a point twice).
%
%   Example
%     x = rand(1, 100);
%     X = [x; 0.5 * x + 0.2 + 0.002 * randn(1, 100)];  % 100 points near a line
%     X = [X, rand(2, 100)];                           % and 100 outliers
%     [~, left] = min(x);                              % two points of the line,
%     [~, right] = max(x);                             % far apart
%     [inl, theta] = bandFromRatio_mex(X, 2, 1, 0.5, [left; right], 1, [], 2, ...
%                                      false, false);
%     fprintf('%d points, %d of them near the line; normal [%.3f %.3f]\n', ...
%             numel(inl), nnz(inl <= 100), theta);
%
%   See also inlierRatio_mex, robustFit_mex.
%   All the functions, one line each: Contents.m, beside the estimators.
