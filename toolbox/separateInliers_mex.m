%SEPARATEINLIERS_MEX  The inliers of a fitted linear model.
%   inlierIndices = separateInliers_mex(carriers, theta, carrierCovariances,
%       alpha, bandwidths, carriersPerPoint, kernelName, useCovariances)
%
%   Classifies the points for the model theta' * x = alpha. Every point is
%   represented by its carrier projected farthest from alpha (with
%   covariances, moved along its ray from alpha to its covariance-weighted
%   distance); mean shift over all representatives runs from each one (at
%   most 10 steps, until a step is not longer than 0.01), and a point is an
%   inlier when its run ends within norm(bandwidths) of alpha (a point at
%   exactly that distance is in). The outputs theta and alpha of
%   robustFit_mex can be passed as they come.
%
%   Threads: the work is spread over the hardware threads (fewer for small
%   data), with the same results for any number of them;
%   setenv('ROBUSTFIT_NUM_THREADS', '2') caps them at 2 for the calls that
%   follow.
%
%   Letters: m carrier length, k constraints, f carriers per point,
%   n = floor(columns(carriers) / f) points.
%
%   Inputs (all 8 are required)
%     carriers            m x (n*f) double, as many rows as theta (n may be
%                         0: no point is examined)
%     theta               m x k model basis, k <= m (used as given)
%     carrierCovariances  one m x m block per carrier, m*m*n*f values; read
%                         only with useCovariances (else [])
%     alpha               k model offsets
%     bandwidths          k finite, nonzero bandwidths
%     carriersPerPoint    f >= 1
%     kernelName          'Epanechnikov', 'Gaussian' or 'Tukey' (exactly)
%     useCovariances      flag (set when not 0; true/false work too)
%
%   Output
%     inlierIndices  1 x count, the inliers' 1-based point numbers,
%                    increasing
%
%   Errors (identifiers separateInliers_mex:<reason>)
%     wrongInputCount, wrongOutputCount  not 8 inputs; more than 1 output
%     badType              not a real, non-sparse double array (the flag may
%                          be logical)
%     badSize              an empty theta, more columns than rows in theta,
%                          carriers with other than m rows, too few elements
%                          in alpha, bandwidths or carrierCovariances
%     badValue             a zero or non-finite bandwidth, f not finite or
%                          below 1
%     badKernel            another kernel name (letter case counts)
%     tooLarge             sizes that LAPACK's integers cannot take
%     outOfMemory, failed  the working arrays do not fit; any other failure
%
%   Example
%     x = rand(1, 100);
%     X = [x; 0.5 * x + 0.2 + 0.002 * randn(1, 100)];  % 100 points near a line
%     X = [X, rand(2, 100)];                           % and 100 outliers
%     theta = [-0.5; 1] / norm([-0.5; 1]);             % the line y = 0.5 x + 0.2
%     alpha = 0.2 / norm([-0.5; 1]);
%     inl = separateInliers_mex(X, theta, [], alpha, 0.01, 1, 'Epanechnikov', ...
%                               false);
%     fprintf('%d inliers, %d of them among the first 100 points\n', ...
%             numel(inl), nnz(inl <= 100));
%
%   See also robustFit_mex, bandFromRatio_mex.
%   All the functions, one line each: Contents.m, beside the estimators.
