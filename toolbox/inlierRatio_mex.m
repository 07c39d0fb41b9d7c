%INLIERRATIO_MEX  Scores of 40 candidate inlier fractions for every subset.
%   fractionScores = inlierRatio_mex(carriers, carrierDim, constraintCount,
%       hypotheses, carriersPerPoint, carrierCovariances, subsetSize,
%       skipCentering, scoreOffset, useCovariances)
%
%   The fractions are t(1) = 0.025 and t(l) = t(l-1) + 0.025 (running sums,
%   so t(40) is slightly above 1). For each subset, a point's residual is
%   the largest quadratic form of its carriers' projections about the
%   subset's offset; with the residuals sorted and c = floor(n * t(l)) (at
%   most n - 1), the score of fraction l is
%   (c - h) / (sqrt(sum of the c + 1 smallest residuals) + scoreOffset),
%   and 0 when c = 0. The choice of fraction is yours, e.g. the column of
%   the best entry; bandFromRatio_mex takes it as it is.
%
%   Threads: the work is spread over the hardware threads (fewer for small
%   data), with the same results for any number of them;
%   setenv('ROBUSTFIT_NUM_THREADS', '2') caps them at 2 for the calls that
%   follow.
%
%   Letters: m carrier length, k constraints, f carriers per point,
%   n = floor(columns(carriers) / f) points, h points per subset, D subsets.
%
%   Inputs (all 10 are required)
%     carriers            m x (n*f) double, n >= 1
%     carrierDim          m, equal to the rows of carriers
%     constraintCount     k, 1 <= k <= m
%     hypotheses          h x D elemental subsets, one per column: 1-based
%                         point numbers (3.7 is used as 3); D may be 0
%     carriersPerPoint    f >= 1
%     carrierCovariances  one m x m block per carrier, m*m*n*f values; read
%                         only with useCovariances (else [])
%     subsetSize          h >= 1
%     skipCentering       flag: subspaces through the origin
%     scoreOffset         finite number added to every score's denominator
%     useCovariances      flag: weight residuals by the projected covariances
%   Flags are set when not 0; true/false work too. Integer arguments are
%   truncated toward zero.
%
%   Output
%     fractionScores  D x 40, row t for subset t, column l for fraction t(l)
%
%   Errors (identifiers inlierRatio_mex:<reason>)
%     wrongInputCount, wrongOutputCount  not 10 inputs; more than 1 output
%     badType              not a real, non-sparse double array (flags may be
%                          logical)
%     badSize              too few elements, a row count other than m, no
%                          point, an empty scalar or flag
%     badValue             a scalar that is not finite or out of range
%                          (k > m, f < 1, ...)
%     badIndex             a point number outside 1 ... n, or NaN
%     tooLarge             sizes that LAPACK's integers cannot take
%     outOfMemory, failed  the working arrays do not fit; any other failure
%   Warnings: inlierRatio_mex:subsetShape (hypotheses with a row count other
%   than subsetSize, still read in h-long runs, one subset per column),
%   inlierRatio_mex:repeatedPoint (a subset names a point twice).
%
%   Example
%     x = rand(1, 100);
%     X = [x; 0.5 * x + 0.2 + 0.002 * randn(1, 100)];  % 100 points near a line
%     X = [X, rand(2, 100)];                           % and 100 outliers
%     first = randi(200, 1, 50);                       % 50 distinct pairs
%     subsets = [first; mod(first + randi(199, 1, 50) - 1, 200) + 1];
%     scores = inlierRatio_mex(X, 2, 1, subsets, 1, [], 2, false, 0.1, false);
%     [~, best] = max(scores(:));
%     [t, l] = ind2sub(size(scores), best);
%     fractions = cumsum(repmat(0.025, 1, 40));
%     fprintf('best: subset %d at fraction %.3f\n', t, fractions(l));
%
%   See also bandFromRatio_mex, robustFit_mex.
%   All the functions, one line each: Contents.m, beside the estimators.
