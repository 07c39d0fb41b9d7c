function [model, inliers, info, status] = fitSubspaceRobust(points, dim, varargin)
%FITSUBSPACEROBUST  Fit an affine subspace to points with outliers.
%   [model, inliers, info] = fitSubspaceRobust(points, dim)
%   [model, inliers, info] = fitSubspaceRobust(points, dim, Name, Value, ...)
%   [model, inliers, info, status] = fitSubspaceRobust(...)
%
%   Fits an affine subspace of dimension dim (1 <= dim < d) to the rows of
%   points (n x d) when most of them may be outliers: a line in space for
%   d = 3, dim = 1; a plane in 5-D for dim = 2. No inlier threshold is
%   needed: the noise scale is found from the data (or give one with
%   'MaxDistance').
%
%   Scale and threshold: as for fitHyperplaneRobust, in distances from the
%   subspace: info.threshold, usually 2.5 to 8 times info.scale, is where a
%   fitted mixture of the inliers' noise and of evenly spread outliers
%   separates them best; 'NoiseSigma' fixes the scale, 'MaxDistance' the
%   threshold. Data with no model that stands out from chance raise
%   fitSubspaceRobust:noModel, or give status 2 when the status output is
%   asked for.
%
%   Outputs
%     model    struct with fields
%                basis    d x dim orthonormal basis of the subspace, by
%                         decreasing spread of the inliers along it
%                normals  d x (d - dim) orthonormal normals, orthogonal to
%                         the basis: normals' * (x - point) = 0 on it
%                point    d x 1 point on the subspace (the inliers'
%                         centroid projected onto it)
%              Each column's largest-magnitude entry is positive.
%     inliers  n x 1 logical mask of the inliers
%     info     struct as for fitHyperplaneRobust; scale and threshold are
%              Euclidean distances from the subspace
%     status   as for fitHyperplaneRobust: 0 a model was found; 1 points
%              holds fewer than dim + 1 points; 2 the data hold no model
%              (info.failure says why). Asked for, it reports those
%              failures instead of raising them: model's fields are then
%              NaN, inliers all false and info.modelFound false
%
%   Options: as for fitHyperplaneRobust ('NoiseSigma', 'Bandwidth',
%   'MaxDistance' (a distance from the subspace), 'MatchScores' (one per
%   point), 'Kernel', 'MaxNumTrials', 'Confidence' (a percentage; 1 or less
%   warns fitSubspaceRobust:confidencePercent), 'Refine', 'Polish', 'Seed',
%   'Verbose', 'NumThreads').
%
%   Errors (identifiers fitSubspaceRobust:<reason>): badType, badSize
%   (also 'MatchScores' not one per point), badDimension, nonFinite,
%   tooFewPoints (fewer than dim + 1 points), wrongInputCount,
%   unknownOption, badOptionValue, noModel (the data hold no model, e.g.
%   all points equal; the message says why), tooLarge, outOfMemory, failed.
%   With the status output, tooFewPoints and noModel are reported by status
%   instead.
%
%   Example
%     u = rand(150, 2);
%     inside = [u, 0.3 + 0.5 * u(:, 1), 0.2 * u(:, 2), 0.1 + 0 * u(:, 1)];
%     points = [inside + 0.002 * randn(150, 5); rand(150, 5)];
%     [model, inliers] = fitSubspaceRobust(points, 2);
%     fprintf('%d inliers, point [%s]\n', nnz(inliers), num2str(model.point', 3));
%
%   Example: points on a line hold no plane
%     t = (1:50)';
%     [model, inliers, info, status] = fitSubspaceRobust([t, 2 * t, 3 * t, t, -t], 2);
%     fprintf('status %d: %s\n', status, info.failure);
%
%   See also fitHyperplaneRobust, fitMultipleRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  if nargin < 2
    tooFewInputs('fitSubspaceRobust', 'points (n x d) and dim');
  end
  % The gateway checks the arguments (the status output asked for, too few
  % points are status 1) and raises its errors under this function's name.
  [model, inliers, info, status] = robustEstimate_mex('fitSubspaceRobust', nargout, points, dim, ...
                                                      varargin{:});
end
