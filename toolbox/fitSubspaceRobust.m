function [model, inliers, info] = fitSubspaceRobust(points, dim, varargin)
%FITSUBSPACEROBUST  Fit an affine subspace to points with outliers.
%   [model, inliers, info] = fitSubspaceRobust(points, dim)
%   [model, inliers, info] = fitSubspaceRobust(points, dim, Name, Value, ...)
%
%   Fits an affine subspace of dimension dim (1 <= dim < d) to the rows of
%   points (n x d) when most of them may be outliers: a line in space for
%   d = 3, dim = 1; a plane in 5-D for dim = 2. No inlier threshold is
%   needed: the noise scale is found from the data.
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
%
%   Options: as for fitHyperplaneRobust ('NoiseSigma', 'Bandwidth',
%   'Kernel', 'MaxNumTrials', 'Confidence', 'Refine', 'Polish', 'Seed',
%   'Verbose', 'NumThreads').
%
%   Errors (identifiers fitSubspaceRobust:<reason>): badType, badSize,
%   badDimension, nonFinite, tooFewPoints (fewer than dim + 1 points),
%   wrongInputCount, unknownOption, badOptionValue, degenerate, noModel,
%   tooLarge, outOfMemory, failed.
%
%   Example
%     u = rand(150, 2);
%     inside = [u, 0.3 + 0.5 * u(:, 1), 0.2 * u(:, 2), 0.1 + 0 * u(:, 1)];
%     points = [inside + 0.002 * randn(150, 5); rand(150, 5)];
%     [model, inliers] = fitSubspaceRobust(points, 2);
%     fprintf('%d inliers, point [%s]\n', nnz(inliers), num2str(model.point', 3));
%
%   See also fitHyperplaneRobust, fitMultipleRobust.
  if nargin < 2
    error('fitSubspaceRobust:wrongInputCount', ...
          'fitSubspaceRobust: points (n x d) and dim are needed.');
  end
  opts = estimatorOptions('fitSubspaceRobust', {}, varargin, 3);
  points = checkPoints('fitSubspaceRobust', points, 'points', [2 Inf], 0);
  d = size(points, 2);
  if ~(isnumeric(dim) && isreal(dim) && isscalar(dim) && dim == fix(dim) && dim >= 1 && dim < d)
    error('fitSubspaceRobust:badDimension', ...
          'fitSubspaceRobust: dim must be a whole number in 1 ... %d (d - 1); got %s.', ...
          d - 1, describeValue(dim));
  end
  if size(points, 1) < dim + 1
    error('fitSubspaceRobust:tooFewPoints', ...
          'fitSubspaceRobust: points must hold at least %d points (dim + 1); got %d.', ...
          dim + 1, size(points, 1));
  end
  [model, inliers, info] = callEstimator('fitSubspaceRobust', 'subspace', points, double(dim), ...
                                         opts);
end
