function [models, labels, info] = fitMultipleRobust(kind, data, varargin)
%FITMULTIPLEROBUST  Several structures of one kind in data with outliers.
%   [models, labels, info] = fitMultipleRobust(kind, data)
%   [models, labels, info] = fitMultipleRobust(kind, data, Name, Value, ...)
%
%   Extracts structures one after another: each is fitted to the points no
%   earlier structure took, and kept while its inliers stand out from the
%   outliers around it. Then a point inside the bands of several structures
%   goes to the one under which it is likeliest (its share of the points
%   times the density of the point's residual under its noise scale), not
%   to the first that took it.
%
%   kind  'hyperplane'   data n x d points; models(j) has normal, offset
%                        and coefficients ([normal; -offset], PCL's and
%                        Open3D's [a; b; c; d])
%         'subspace'     data n x d points, option 'Dimension' required;
%                        models(j) has basis, normals, point
%         'homography'   data n x 4 matches [x1 x2] in pixels; models(j).H
%         'fundamental'  data n x 4 matches [x1 x2]; models(j).F
%   (the fields are those of fitHyperplaneRobust, fitSubspaceRobust,
%   estimateHomographyRobust and estimateFundamentalRobust).
%
%   Outputs
%     models  1 x J struct array, in the order found
%     labels  n x 1: 0 for an outlier, j for a point of structure j
%             (Python's robustfit.fit_multiple labels outliers -1, as
%             scikit-learn does, and structure j as j - 1)
%     info    1 x J struct array of the fits' info (see fitHyperplaneRobust)
%
%   Options: those of fitHyperplaneRobust ('MaxDistance' is every
%   structure's threshold, 'MatchScores' holds one score per row of data),
%   and
%     'MaxModels'   most structures extracted (default 10)
%     'MinInliers'  fewest inliers a structure needs, beyond the outliers
%                   expected around it (default 0: max(2h, 10), h the points
%                   of a minimal subset)
%     'Dimension'   the subspaces' dimension (kind 'subspace')
%
%   Data with no structure give no models (J = 0), not an error.
%
%   Errors (identifiers fitMultipleRobust:<reason>): badKind, badType,
%   badSize (also 'MatchScores' not one per row of data), nonFinite,
%   missingOption, wrongInputCount, unknownOption, badOptionValue, tooLarge,
%   outOfMemory, failed. A 'Confidence' of 1 or less warns
%   fitMultipleRobust:confidencePercent.
%
%   Example
%     t = rand(150, 1);
%     a = [t, 0.8 * t + 0.1]; b = [t, 0.9 - 0.7 * t]; c = [0.5 + 0 * t, t];
%     points = [a; b; c] + 0.004 * randn(450, 2);
%     points = [points; rand(200, 2)];
%     [lines, labels] = fitMultipleRobust('hyperplane', points);
%     counts = accumarray(labels + 1, 1)';            % outliers first
%     fprintf('%d lines; points per line: %s\n', numel(lines), ...
%             mat2str(counts(2:end)));
%
%   See also fitHyperplaneRobust, estimateHomographyRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  if nargin < 2
    tooFewInputs('fitMultipleRobust', 'kind and data');
  end
  % The gateway checks the arguments and raises its errors under this
  % function's name.
  [models, labels, info] = robustEstimate_mex('fitMultipleRobust', nargout, kind, data, ...
                                              varargin{:});
end
