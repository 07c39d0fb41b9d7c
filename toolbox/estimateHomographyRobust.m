function [H, inliers, info, status] = estimateHomographyRobust(x1, x2, varargin)
%ESTIMATEHOMOGRAPHYROBUST  Homography between two images from matches with outliers.
%   [H, inliers, info] = estimateHomographyRobust(x1, x2)
%   [H, inliers, info] = estimateHomographyRobust(x1, x2, Name, Value, ...)
%   [H, inliers, info, status] = estimateHomographyRobust(...)
%
%   x1 and x2 are n x 2 pixel coordinates of matched points (row i of x1
%   matches row i of x2, n >= 4). H is the 3 x 3 homography with
%   x2 ~ H * [x1 1]', scaled so that H(3,3) = 1 (unless it is near 0, then
%   to unit Frobenius norm). No inlier threshold is needed: the pixel noise
%   is found from the data (or give one with 'MaxDistance'). Each match is
%   judged by its Sampson distance, the first-order distance in (x1, x2)
%   from the nearest pair that H maps exactly.
%
%   Scale and threshold: as for fitHyperplaneRobust, in Sampson distances, in
%   pixels: info.threshold, usually 2.5 to 8 times info.scale, is where a
%   fitted mixture of the inliers' noise and of evenly spread outliers
%   separates them best; 'NoiseSigma' fixes the scale, 'MaxDistance' the
%   threshold. Data with no model that stands out from chance raise
%   estimateHomographyRobust:noModel, or give status 2 when the status output
%   is asked for.
%
%   Outputs
%     H        3 x 3 homography
%     inliers  n x 1 logical mask of the inlier matches
%     info     struct as for fitHyperplaneRobust; scale, bandwidth and
%              threshold are in pixels
%     status   as for fitHyperplaneRobust: 0 a model was found; 1 fewer
%              than 4 matches; 2 the matches hold no model (info.failure
%              says why). Asked for, it reports those failures instead of
%              raising them: H is then NaN(3), inliers all false and
%              info.modelFound false
%
%   Options: as for fitHyperplaneRobust ('NoiseSigma' in pixels,
%   'Bandwidth' in pixels, 'MaxDistance' in pixels of Sampson distance,
%   'MatchScores' one per match, e.g. minus the descriptor distance,
%   'Kernel', 'MaxNumTrials', 'Confidence' (a percentage; 1 or less warns
%   estimateHomographyRobust:confidencePercent), 'Refine', 'Polish',
%   'Seed', 'Verbose', 'NumThreads'). Subsets with repeated points, three
%   collinear points, or an order no view of a plane produces are not
%   used.
%
%   Errors (identifiers estimateHomographyRobust:<reason>): badType,
%   badSize (also 'MatchScores' not one per match), nonFinite, tooFewPoints
%   (fewer than 4 matches), wrongInputCount, unknownOption,
%   badOptionValue, noModel (the matches hold no model, e.g. all equal; the
%   message says why), tooLarge, outOfMemory, failed. With the status
%   output, tooFewPoints and noModel are reported by status instead.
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
%   Example: matches that hold no homography
%     x1 = repmat([120 80], 30, 1); x2 = repmat([300 40], 30, 1);   % one match, repeated
%     [H, inliers, info, status] = estimateHomographyRobust(x1, x2);
%     fprintf('status %d: %s\n', status, info.failure);
%     try
%       estimateHomographyRobust(x1, x2);
%     catch err
%       fprintf('%s\n', err.identifier);            % estimateHomographyRobust:noModel
%     end
%
%   See also estimateFundamentalRobust, fitMultipleRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  if nargin < 2
    tooFewInputs('estimateHomographyRobust', 'x1 and x2 (n x 2 each)');
  end
  % The gateway checks the arguments (the status output asked for, too few
  % matches are status 1) and raises its errors under this function's name.
  [H, inliers, info, status] = robustEstimate_mex('estimateHomographyRobust', nargout, x1, x2, ...
                                                  varargin{:});
end
