function [F, inliers, info, status] = estimateFundamentalRobust(x1, x2, varargin)
%ESTIMATEFUNDAMENTALROBUST  Fundamental matrix from matches with outliers.
%   [F, inliers, info] = estimateFundamentalRobust(x1, x2)
%   [F, inliers, info] = estimateFundamentalRobust(x1, x2, Name, Value, ...)
%   [F, inliers, info, status] = estimateFundamentalRobust(...)
%
%   x1 and x2 are n x 2 pixel coordinates of matched points (row i of x1
%   matches row i of x2, n >= 8). F is the 3 x 3 fundamental matrix of rank
%   2 and unit Frobenius norm (its largest-magnitude entry positive) with
%   [x2 1] * F * [x1 1]' = 0 for every inlier match. No inlier threshold is
%   needed: the pixel noise is found from the data (or give one with
%   'MaxDistance'). Each match is judged by its Sampson distance from its
%   epipolar constraint, in pixels.
%
%   Scale and threshold: as for fitHyperplaneRobust, in Sampson distances
%   from the epipolar constraint, in pixels: info.threshold, usually 2.5 to 8
%   times info.scale, is where a fitted mixture of the inliers' noise and of
%   evenly spread outliers separates them best; 'NoiseSigma' fixes the scale,
%   'MaxDistance' the threshold. Data with no model that stands out from
%   chance raise estimateFundamentalRobust:noModel, or give status 2 when the
%   status output is asked for.
%
%   Outputs
%     F        3 x 3 fundamental matrix
%     inliers  n x 1 logical mask of the inlier matches
%     info     struct as for fitHyperplaneRobust; scale, bandwidth and
%              threshold are in pixels
%     status   as for fitHyperplaneRobust: 0 a model was found; 1 fewer
%              than 8 matches; 2 the matches hold no model (info.failure
%              says why). Asked for, it reports those failures instead of
%              raising them: F is then NaN(3), inliers all false and
%              info.modelFound false
%
%   Options: as for fitHyperplaneRobust ('NoiseSigma' in pixels,
%   'Bandwidth' in pixels, 'MaxDistance' in pixels of Sampson distance,
%   'MatchScores' one per match, e.g. minus the descriptor distance,
%   'Kernel', 'MaxNumTrials', 'Confidence' (a percentage; 1 or less warns
%   estimateFundamentalRobust:confidencePercent), 'Refine', 'Polish',
%   'Seed', 'Verbose', 'NumThreads'). Hypotheses come from eight matches,
%   so at high outlier rates raise 'MaxNumTrials' or give 'MatchScores'.
%
%   Errors (identifiers estimateFundamentalRobust:<reason>): badType,
%   badSize (also 'MatchScores' not one per match), nonFinite, tooFewPoints
%   (fewer than 8 matches), wrongInputCount, unknownOption,
%   badOptionValue, noModel (the matches hold no model, e.g. all equal; the
%   message says why), tooLarge, outOfMemory, failed. With the status
%   output, tooFewPoints and noModel are reported by status instead.
%
%   Example
%     X = [4 * rand(400, 2) - 2, 6 + 4 * rand(400, 1)];      % scene points
%     K = [800 0 500; 0 800 500; 0 0 1];
%     R = [cosd(5) 0 sind(5); 0 1 0; -sind(5) 0 cosd(5)]; t = [-0.6; 0; 0];
%     p1 = X * K'; p2 = (X * R' + t') * K';
%     x1 = p1(:, 1:2) ./ p1(:, 3) + randn(400, 2);
%     x2 = p2(:, 1:2) ./ p2(:, 3) + randn(400, 2);
%     x2(1:100, :) = 1000 * rand(100, 2);          % a quarter wrong
%     [F, inliers] = estimateFundamentalRobust(x1, x2);
%     fprintf('%d inliers\n', nnz(inliers));
%
%   Example: matches that hold no fundamental matrix
%     x1 = repmat([120 80], 30, 1); x2 = repmat([300 40], 30, 1);   % one match, repeated
%     [F, inliers, info, status] = estimateFundamentalRobust(x1, x2);
%     fprintf('status %d: %s\n', status, info.failure);
%     try
%       estimateFundamentalRobust(x1, x2);
%     catch err
%       fprintf('%s\n', err.identifier);            % estimateFundamentalRobust:noModel
%     end
%
%   See also estimateHomographyRobust, fitMultipleRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  if nargin < 2
    tooFewInputs('estimateFundamentalRobust', 'x1 and x2 (n x 2 each)');
  end
  % The gateway checks the arguments (the status output asked for, too few
  % matches are status 1) and raises its errors under this function's name.
  [F, inliers, info, status] = robustEstimate_mex('estimateFundamentalRobust', nargout, x1, x2, ...
                                                  varargin{:});
end
