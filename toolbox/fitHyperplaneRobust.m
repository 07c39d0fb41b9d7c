function [model, inliers, info, status] = fitHyperplaneRobust(points, varargin)
%FITHYPERPLANEROBUST  Fit a line, plane or hyperplane to points with outliers.
%   [model, inliers, info] = fitHyperplaneRobust(points)
%   [model, inliers, info] = fitHyperplaneRobust(points, Name, Value, ...)
%   [model, inliers, info, status] = fitHyperplaneRobust(...)
%
%   Fits the hyperplane model.normal' * x = model.offset to the rows of
%   points (n x d, d >= 2: a line for d = 2, a plane for d = 3) when most of
%   them may be outliers. No inlier threshold is needed: the noise scale is
%   found from the data (or give one with 'MaxDistance').
%
%   Scale and threshold: info.scale is the standard deviation of the
%   inliers' noise, found from the data, and info.threshold the distance
%   from the hyperplane below which a point is an inlier: the distance at
%   which a fitted mixture of that noise and of outliers spread evenly near
%   the model separates the two best (the highest expected F1 score). It is
%   usually 2.5 to 8 times info.scale, nearer the scale the more outliers
%   lie close to the model. 'NoiseSigma' fixes the scale (the threshold
%   still follows from the mixture); 'MaxDistance' fixes the threshold.
%   When the data hold no model that stands out from chance (no structure,
%   all points equal, a degenerate set), the call raises
%   fitHyperplaneRobust:noModel; ask for the status output to get status 2
%   instead (see Outputs and the second example).
%
%   Outputs
%     model    struct with fields
%                normal  d x 1 unit normal; its largest-magnitude entry is
%                        positive
%                offset  scalar: normal' * x = offset on the hyperplane
%                coefficients  (d + 1) x 1: [normal; -offset], the plane as
%                        PCL and Open3D write it, [a; b; c; d] with
%                        a x + b y + c z + d = 0 (the Parameters of
%                        pcfitplane's planeModel, as a column)
%     inliers  n x 1 logical mask of the inliers
%     info     struct: scale (noise standard deviation found, in the
%              points' units), bandwidth (kernel bandwidth used), threshold
%              (distance below which a point is an inlier), score (kernel
%              score of the fit), inlierFraction (share of points found to
%              stand out about the best subset), numTrials (subsets drawn),
%              numRefinements, numPolishIterations, numInliers, test (the
%              test of the model against chance that was applied, '' for
%              none), testValue (its value), modelFound (false only when
%              status reports a failure) and failure (why no model was
%              found; '' when one was)
%     status   what happened, as in MATLAB's estgeotform2d: 0 a model was
%              found; 1 points holds fewer than d points; 2 the data hold no
%              model (info.failure says why). Asked for, status reports
%              those two failures instead of raising tooFewPoints and
%              noModel: model's fields are then NaN, inliers all false and
%              info.modelFound false.
%
%   Options (name-value pairs; names in any letter case)
%     'NoiseSigma'    noise standard deviation, in the points' units; 0
%                     (default) finds it
%     'Bandwidth'     kernel bandwidth, in the points' units; 0 (default)
%                     takes 3 x the noise scale
%     'MaxDistance'   inlier threshold, in the points' units: a point is an
%                     inlier when its distance from the hyperplane is below
%                     it, and info.threshold is MaxDistance. [] (default)
%                     finds the threshold from the data; given, it bypasses
%                     the automatic scale, which is then MaxDistance / 3
%                     unless 'NoiseSigma' is given
%     'MatchScores'   a quality per point (n values, higher = better), or
%                     [] (default): subsets are then drawn from the
%                     best-scored points first (PROSAC), from a pool that
%                     grows to every point over about 'MaxNumTrials'
%                     subsets. Only the order of the scores matters
%     'Kernel'        'Epanechnikov' (default), 'Gaussian' or 'Tukey'
%     'MaxNumTrials'  largest number of subsets drawn (default 1000)
%     'Confidence'    percentage (default 99): subsets are drawn until one
%                     free of outliers has been drawn with this probability,
%                     given the inlier fraction found so far. A value of 1
%                     or less, likely a probability meant as 100 times it,
%                     warns (fitHyperplaneRobust:confidencePercent). Python's
%                     confidence is the probability: 0.99 there is 99 here
%     'Refine'        refine the fit's best hypothesis on the Grassmann
%                     manifold before the polish (default false: the polish
%                     reaches the same accuracy on the benchmark sets, and a
%                     refinement of a large two-view fit costs as much as the
%                     rest of the call)
%     'Polish'        least squares on the inliers, alternating with the
%                     inlier separation (default true)
%     'Seed'          seed of the subset generator (default 0): the same
%                     call gives the same result on every run
%     'Verbose'       print progress (default false)
%     'NumThreads'    threads the call may use (default 0: as many as the
%                     data are worth, at most all hardware threads); the
%                     result is the same for every count. The environment
%                     variable ROBUSTFIT_NUM_THREADS caps it
%
%   Errors (identifiers fitHyperplaneRobust:<reason>): badType, badSize
%   (also 'MatchScores' not one per point), nonFinite, tooFewPoints (fewer
%   than d points), wrongInputCount, unknownOption, badOptionValue, noModel
%   (the data hold no model, e.g. all points equal; the message says why),
%   tooLarge, outOfMemory, failed. With the status output, tooFewPoints and
%   noModel are reported by status instead.
%
%   Example
%     t = linspace(0, 1, 200)';
%     line = [t, 0.5 * t + 0.2] + 0.005 * randn(200, 2);
%     points = [line; rand(300, 2)];
%     [model, inliers] = fitHyperplaneRobust(points);
%     fprintf('normal [%.3f %.3f], offset %.3f, %d inliers\n', model.normal, ...
%             model.offset, nnz(inliers));
%
%   Example: points that hold no line
%     points = repmat([0.3 0.7], 40, 1);            % one point, repeated
%     [model, inliers, info, status] = fitHyperplaneRobust(points);
%     fprintf('status %d: %s\n', status, info.failure);
%     try
%       fitHyperplaneRobust(points);
%     catch err
%       fprintf('%s\n', err.identifier);            % fitHyperplaneRobust:noModel
%     end
%
%   See also fitSubspaceRobust, fitMultipleRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  if nargin < 1
    tooFewInputs('fitHyperplaneRobust', 'points (n x d)');
  end
  % The gateway checks the arguments (the status output asked for, too few
  % points are status 1) and raises its errors under this function's name.
  [model, inliers, info, status] = robustEstimate_mex('fitHyperplaneRobust', nargout, points, ...
                                                      varargin{:});
end
