function [H, inliers, info] = estimateHomographyRobust(x1, x2, varargin)
%ESTIMATEHOMOGRAPHYROBUST  Homography between two images from matches with outliers.
%   [H, inliers, info] = estimateHomographyRobust(x1, x2)
%   [H, inliers, info] = estimateHomographyRobust(x1, x2, Name, Value, ...)
%
%   x1 and x2 are n x 2 pixel coordinates of matched points (row i of x1
%   matches row i of x2, n >= 4). H is the 3 x 3 homography with
%   x2 ~ H * [x1 1]', scaled so that H(3,3) = 1 (unless it is near 0, then
%   to unit Frobenius norm). No inlier threshold is needed: the pixel noise
%   is found from the data. Each match is judged by its Sampson distance,
%   the first-order distance in (x1, x2) from the nearest pair that H maps
%   exactly.
%
%   Outputs
%     H        3 x 3 homography
%     inliers  n x 1 logical mask of the inlier matches
%     info     struct as for fitHyperplaneRobust; scale, bandwidth and
%              threshold are in pixels
%
%   Options: as for fitHyperplaneRobust ('NoiseSigma' in pixels,
%   'Bandwidth' in pixels, 'Kernel', 'MaxNumTrials', 'Confidence',
%   'Refine', 'Polish', 'Seed', 'Verbose', 'NumThreads'). Subsets with
%   repeated points, three collinear points, or an order no view of a plane
%   produces are not used.
%
%   Errors (identifiers estimateHomographyRobust:<reason>): badType,
%   badSize, nonFinite, tooFewPoints (fewer than 4 matches),
%   wrongInputCount, unknownOption, badOptionValue, degenerate, noModel,
%   tooLarge, outOfMemory, failed.
%
%   Example
%     x1 = 1000 * rand(300, 2);
%     Htrue = [0.9 0.05 30; -0.04 1.1 -20; 1e-4 2e-4 1];
%     p = [x1 ones(300, 1)] * Htrue';
%     x2 = p(:, 1:2) ./ p(:, 3) + randn(300, 2);
%     x2(1:150, :) = 1000 * rand(150, 2);          % half the matches wrong
%     [H, inliers] = estimateHomographyRobust(x1, x2);
%     fprintf('%d inliers\n', nnz(inliers)); disp(H)
%
%   See also estimateFundamentalRobust, fitMultipleRobust.
  caller = 'estimateHomographyRobust';
  if nargin < 2
    error([caller ':wrongInputCount'], '%s: x1 and x2 (n x 2 each) are needed.', caller);
  end
  opts = estimatorOptions(caller, {}, varargin, 3);
  [x1, x2] = checkMatches(caller, x1, x2, 4);
  [H, inliers, info] = callEstimator(caller, 'homography', x1, x2, opts);
end
